// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dry_run_scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/run_error.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunPrefix = "run-";

fs::path runs_folder(const char* tmpdir) {
    const fs::path base = tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp");
    return base / ("ulvex-send-" + std::to_string(::geteuid()));
}

// The folder of dry runs, opened and locked: the user's own, no link, nobody
// else may write in it; it is still the one of that name once locked (an
// ending run may have just removed it). Not valid when there is none (with
// `make`: when it cannot be made).
platform::Fd lock_runs_folder(const fs::path& folder, bool make) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
        platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return {};
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return {};
        if (platform::retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) return {};
        struct stat named {};
        if (::lstat(folder.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            return fd;
        if (!make) return {};
    }
    return {};
}

// Removes, inside the locked folder of dry runs, every run folder whose run
// has ended (nobody holds its lock).
void remove_ended_runs(int runs, const fs::path& folder) {
    const int listing = ::dup(runs);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
        ::close(listing);
        return;
    }
    std::vector<std::string> names;
    // One thread reads this folder.
    // cppcheck-suppress readdirCalled
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(kRunPrefix, 0) == 0) names.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) {
        const platform::Fd run(::openat(runs, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!run || ::flock(run.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code ec;
        fs::remove_all(folder / name, ec);
    }
}

}  // namespace

DryRunScratch::DryRunScratch(const char* tmpdir) : parent_(runs_folder(tmpdir)) {
    const platform::Fd runs = lock_runs_folder(parent_, true);
    if (!runs) raise_error(ErrorNumber::path_file_access_error);
    remove_ended_runs(runs.get(), parent_);
    std::string tmpl = (parent_ / (std::string(kRunPrefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) raise_error(ErrorNumber::path_file_access_error);
    dir_ = tmpl;
    // Locked before the folder of runs is let go, so that no other run takes
    // it for an ended one.
    lock_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock_ || ::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        raise_error(ErrorNumber::path_file_access_error);
    }
}

DryRunScratch::~DryRunScratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    lock_.reset();
    if (const platform::Fd runs = lock_runs_folder(parent_, false)) (void)::rmdir(parent_.c_str());
}

void DryRunScratch::clear_abandoned(const char* tmpdir) {
    const fs::path folder = runs_folder(tmpdir);
    const platform::Fd runs = lock_runs_folder(folder, false);
    if (!runs) return;
    remove_ended_runs(runs.get(), folder);
    (void)::rmdir(folder.c_str());
}

}  // namespace ulvex::app
