// SPDX-License-Identifier: GPL-3.0-or-later
// The job's window on the screen, rows 17-23: the encoder's line, one line per
// part made, the pause between parts, the BBS's waits, and a problem told in
// yellow with a tone, waiting for a key.
#pragma once

#include <vector>

#include "flow/program.hpp"
#include "job/progress.hpp"
#include "services/error_trap.hpp"

namespace ulvex::flow {

class Program::JobWindow : public job::Progress {
public:
    JobWindow(Environment& env, services::ErrorTrap& trap) : env_(env), trap_(trap) {}
    void reached(job::ErrorSite site) override;
    void part_begun(int k) override;
    void between_parts() override;
    void waiting(const Text& line) override;
    void still_waiting() override;
    void problem(const Text& what, const Text& advice) override;
    void problems(const Text& what, const std::vector<Text>& each, const Text& advice) override;

private:
    Environment& env_;
    services::ErrorTrap& trap_;
};

}  // namespace ulvex::flow
