// SPDX-License-Identifier: GPL-3.0-or-later
// The scratch start directories of dry runs: each run's own folder inside the
// user's folder of dry runs in TMPDIR, locked while the run lives. A run
// killed before it could remove its folder leaves it unlocked, and the next
// run of `ulvex send` removes it: only folders of that folder, made by dry
// runs, whose run has ended.
#pragma once

#include <filesystem>

#include "platform/toolkit/fd.hpp"

namespace ulvex::app {

class DryRunScratch {
public:
    // Makes the run's folder (error 75 when it cannot be made).
    explicit DryRunScratch(const char* tmpdir);
    // Removes it with everything in it, and the folder of dry runs when it is empty.
    ~DryRunScratch();
    DryRunScratch(const DryRunScratch&) = delete;
    DryRunScratch& operator=(const DryRunScratch&) = delete;
    const std::filesystem::path& dir() const { return dir_; }

    // Removes the folders that dry runs which have ended left behind.
    static void clear_abandoned(const char* tmpdir);

private:
    std::filesystem::path parent_, dir_;
    platform::Fd lock_;  // the run's folder, locked while the run lives
};

}  // namespace ulvex::app
