// SPDX-License-Identifier: GPL-3.0-or-later
// What a job does to the folders it works in, kept so that nothing of anyone
// else is touched and nothing is sent by mistake: the lock of the start
// directory, the journal of the running job (every file it makes, every file of
// the operator's that it sets aside), the delivery of its messages into the
// send folder, all or none, and the clean-up after an interrupted job.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/run_error.hpp"

namespace ulvex::platform {
class DosFs;
}

namespace ulvex::services {

namespace stdfs = std::filesystem;

// One program at a time per start directory: an exclusive lock on the folder
// itself, which the kernel drops when its holder ends in any way.
class StartLock {
public:
    explicit StartLock(const stdfs::path& dir);
    ~StartLock();
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;
    // Whether this program holds the lock (false: another one does).
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// The journal's name in the start directory.
inline constexpr const char* kJournalName = "ulvex.job";

// Why a delivery failed.
enum class DeliveryProblem { none, no_folder, refused, disk_full, name_taken, other };

class JobFiles {
public:
    // start: the start directory; work: the folder the job runs in (upload);
    // names: the kept folder names to find the job's files by (without it,
    // the folder is read each time).
    JobFiles(stdfs::path start, stdfs::path work, const platform::DosFs* names = nullptr);
    ~JobFiles();
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;

    // Removes what an interrupted job left behind, as its journal tells (its
    // messages, delivered or not, and its scratch files), and puts back the
    // operator's files it had set aside. True when there was such a journal.
    static bool clean_up_interrupted(const stdfs::path& start);

    // Starts the journal (error 70 when one is there already, 61 on a full disk).
    void begin();
    bool active() const { return active_; }

    // Sets aside, under hidden names, every entry of the work folder (file,
    // link or anything else but a folder) whose name matches the DOS pattern
    // without regard to case, except `except` (a Linux name, may be empty).
    void set_aside(const Text& pattern, const std::string& except = {});
    // Keeps a second link to a file of the operator's that the job may see
    // replaced (the file to send, when the encoder's output has its name);
    // nothing where the file system has no hard links.
    void keep(const std::string& name);

    // Notes that the job is about to make the file `name` of the work folder.
    void will_make(const std::string& name);
    // Notes that the encoder is about to run: every file *.upl it leaves is the job's.
    void encoder_starts();
    // The *.upl files of the work folder made since encoder_starts (not the
    // ones set aside, nor a kept file that is still itself).
    std::vector<std::string> encoder_outputs() const;

    // Moves the messages (Linux names in the work folder) into `send` with the
    // extension txt, all or none; afterwards none is left in the work folder
    // and each is in the send folder. On failure the ones moved are taken back.
    DeliveryProblem deliver(const stdfs::path& send, const std::vector<std::string>& messages);

    // Ends the job: removes the files it made (but not the delivered messages),
    // puts back what it set aside, removes the journal.
    void end();

private:
    struct Aside {
        stdfs::path original, hidden;
        bool kept_link;  // a second link: the original name may still hold the file
    };
    void record(const std::string& kind, const stdfs::path& a, const stdfs::path& b = {});
    stdfs::path hidden_name();
    static void undo(const std::vector<std::string>& lines, bool delivered);

    stdfs::path start_, work_, journal_;
    const platform::DosFs* names_ = nullptr;
    int fd_ = -1;
    bool active_ = false;
    bool delivered_ = false;
    std::vector<stdfs::path> made_;
    std::vector<stdfs::path> sent_;
    std::vector<Aside> aside_;
    struct timespec encoder_start_ {};
    bool encoder_ran_ = false;
    unsigned counter_ = 0;
};

}  // namespace ulvex::services
