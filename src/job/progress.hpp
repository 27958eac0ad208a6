// SPDX-License-Identifier: GPL-3.0-or-later
// What a running job tells about itself: the steps it reaches, the parts it
// makes, the pauses between them, what it waits for, and a problem in the
// Italian words the operator reads. The screens show it in the job's window;
// a command line shows it on standard error.
#pragma once

#include <vector>

#include "job/error_sites.hpp"
#include "platform/run_error.hpp"

namespace ulvex::job {

class Progress {
public:
    virtual ~Progress() = default;
    // The job has reached a step (its error site is set already).
    virtual void reached(ErrorSite site) { (void)site; }
    // Whether it shows the number of parts before they are made (which costs
    // one more reading of the encoder's output).
    virtual bool counts_parts() const { return false; }
    // The encoder has cut the file into this many parts (0: unknown); told
    // only when counts_parts().
    virtual void encoded(int parts) { (void)parts; }
    // Part message k is being written (counted from 1).
    virtual void part_begun(int k) { (void)k; }
    // A part message is complete and the next one may begin.
    virtual void between_parts() {}
    // A line about what the job waits for ("Attendo che la BBS ...").
    virtual void waiting(const Text& line) { (void)line; }
    // Called again and again while the job waits; may throw to give up
    // (Interruption), and the job then leaves nothing behind.
    virtual void still_waiting() {}
    // Message k of n (counted from 1) has been handed to its target.
    virtual void message_delivered(int k, int n) {
        (void)k;
        (void)n;
    }
    // The job cannot go on: what failed, and what to do, in two lines.
    virtual void problem(const Text& what, const Text& advice) = 0;
    // The same with several problems at once: what failed, a line for each
    // problem, and what to do.
    virtual void problems(const Text& what, const std::vector<Text>& each, const Text& advice) {
        Text all = what;
        for (const Text& line : each) all += " " + line;
        problem(all, advice);
    }
};

}  // namespace ulvex::job
