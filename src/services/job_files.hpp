// SPDX-License-Identifier: GPL-3.0-or-later
// What a job does to the folders it works in, kept so that nothing of anyone
// else is touched and nothing is sent by mistake: the lock of the start
// directory, the journal of the running job (every file it makes, known by its
// name and inode from the moment it is made, every file of the operator's that
// it sets aside), the delivery of its messages into the send folder, whole or
// not at all, and the clean-up after an interrupted job.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/text.hpp"
#include "services/own_file.hpp"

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

// The journal's name in the start directory, and the name a journal that
// cannot be read is set aside under (a number after it when that is taken).
inline constexpr const char* kJournalName = "ulvex.job";
inline constexpr const char* kUnreadableJournalName = "ulvex.job.bad";

// The files of the job in the BBS folder: the batch before it is whole (where
// it cannot be made without a name), the lock, the batch in place; and the
// moment the batch is the BBS's.
enum class BbsFile { temporary, lock, batch, delivered };

// Why a delivery failed.
enum class DeliveryProblem { none, no_folder, refused, disk_full, name_taken, other };

// A message of a session with a BBS that an interrupted job may have left
// there, as the job's record tells.
struct SessionMessage {
    enum class State {
        taken,    // the BBS took it
        held,     // the BBS took it to hold for the sysop
        perhaps,  // its text was ended, and no answer was recorded
    };
    Text bid;
    State state = State::perhaps;
    std::optional<long> number;  // as the BBS named it, when it did
};

// The session of an interrupted job: the BBS it was with (as the delivery
// names it), the callsign, and its messages that may be on the BBS.
struct SessionLeft {
    std::string target;
    Text callsign;
    std::vector<SessionMessage> messages;
};

// What a start found of an interrupted job.
struct Recovered {
    enum class Found {
        nothing,     // no journal
        withdrawn,   // nothing of it was sent; its files are gone
        delivered,   // its messages had been delivered (or their last renames are done now)
        unreadable,  // a journal that is not one: set aside, nothing else touched
        on_bbs,      // its files are gone, and messages of its session may be on the BBS (`session`)
    };
    Found found = Found::nothing;
    // One line for the operator (code page 437, at most 79 characters); empty
    // when nothing was found.
    Text note;
    std::optional<SessionLeft> session;
};

class JobFiles {
public:
    // start: the start directory; work: the folder the job runs in (upload),
    // inside the start directory; names: the kept folder names to find the
    // job's files by (without it, the folder is read each time).
    JobFiles(stdfs::path start, stdfs::path work, const platform::DosFs* names = nullptr);
    ~JobFiles();
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;

    // Undoes what an interrupted job left behind, as its journal tells: the
    // files it made go while they are still the ones it made, the operator's
    // files it had set aside come back, messages already in the send folder
    // whole are given their last names. `bbs_folder`: the folder of the BBS
    // import file of this run, if any (the job's batch and lock there are
    // removed when the journal names that folder). A journal that cannot be
    // read is set aside and nothing else is touched.
    static Recovered clean_up_interrupted(const stdfs::path& start, const stdfs::path& bbs_folder = {});

    // Starts the journal (error 70 when one is there already, 61 on a full disk).
    void begin();

    // Sets aside, under hidden names, every entry of the work folder (file,
    // link or anything else but a folder) whose name matches the DOS pattern
    // without regard to case, except `except` (a Linux name, may be empty).
    void set_aside(const Text& pattern, const std::string& except = {});
    // Keeps a second link to a file of the operator's that the job may see
    // replaced (the file to send, when the encoder's output has its name);
    // nothing where the file system has no hard links.
    void keep(const std::string& name);

    // Notes that the job is about to make the file `name` of the work folder
    // (or give a file it made that name), and, once it stands there, that it
    // made it: from then on the name and the inode are the job's.
    // Both are written to the journal at once, and reach the disk with the
    // next record that must be there before its step (the job's own files go
    // by their identities alone, so a file made just before a power cut is at
    // worst left over, never taken for another's), or with `flush`.
    void will_make(const std::string& name);
    void made(const std::string& name);
    // The same for a file known by its identity before it has its name.
    void made(const std::string& name, const FileId& id);
    // Puts on disk what the journal has been told so far.
    void flush();
    // Notes that the encoder is about to run on the file `file` (its DOS name
    // as the encoder is given it, for the name of its output): what stands in
    // the work folder now is not the encoder's.
    void encoder_starts(const Text& file = {});
    // The encoder's output: the one *.upl file of the work folder that was not
    // there before the encoder ran (when it left more than one, the one with
    // the name the encoder gives its output). The first call after the run
    // records it as the job's and sets aside every other *.upl file but the
    // file to send; later calls give it while it is still that file.
    std::vector<std::string> encoder_outputs();
    // The files the encoder listed as made in this job's run (its list, see
    // encoder/made_list.hpp): the names that still hold the files listed.
    std::vector<std::string> encoder_listed() const;

    // Moves the messages (Linux names in the work folder) into `send` with the
    // extension txt, all or none: each first goes there whole under its own
    // name, which the packet program does not take; once all are there and on
    // disk, they are given the extension txt one after the other. On failure
    // the ones moved are taken back.
    DeliveryProblem deliver(const stdfs::path& send, const std::vector<std::string>& messages);

    // For the BBS delivery: records the BBS folder (an outside one, named by
    // the operator for the run) and, before it is put in place there, a file
    // of the job's by its name in that folder and its identity; and then that
    // the batch is delivered.
    void bbs_folder(const stdfs::path& folder);
    void bbs_file(BbsFile kind, const std::string& name, const FileId& id);

    // For the delivery over a session with a BBS: the BBS (as the delivery
    // names it), the callsign and the BID of every message, before the session
    // begins; then each step of the session with a message (sending, ending,
    // stored, held, refused, killed) before it is taken, or as soon as it is
    // known, with the number the BBS named.
    void bbs_session(const std::string& target, const Text& callsign, const std::vector<Text>& bids);
    void bbs_step(const Text& bid, const std::string& step, std::optional<long> number);

    // Ends the job: removes the files it made (but not the delivered messages),
    // puts back what it set aside, removes the journal.
    void end();

private:
    struct Aside {
        stdfs::path original, hidden;
        FileId id;
        bool kept_link;  // a second link: the original name may still hold the file
    };
    struct Placed {
        stdfs::path from, placed, final_name;
        std::optional<FileId> copy;  // the copy's identity, for a send folder elsewhere
        bool renamed = false;        // given its final name
    };
    DeliveryProblem deliver_placed(const stdfs::path& send, const std::vector<std::string>& messages,
                                   std::vector<Placed>& placed, const std::function<void()>& take_back);
    // now: on disk before the step it tells of is taken; later: with the next
    // record that is flushed, or `flush`.
    enum class Flush { now, later };
    void record(const std::string& line, Flush when = Flush::now);
    int flush_journal();
    std::string relative(const stdfs::path& p) const;
    stdfs::path hidden_name();
    void aside_one(const stdfs::path& original, bool kept_link);

    stdfs::path start_, work_, journal_;
    const platform::DosFs* names_ = nullptr;
    int fd_ = -1;
    FileId journal_id_{};
    bool active_ = false;
    bool unflushed_ = false;  // written to the journal but not yet on disk
    bool delivered_ = false;
    // Names the job made or gave a file of its own, and the identities of its
    // files: a name goes only while it holds one of them.
    std::vector<stdfs::path> names_made_;
    std::unordered_set<std::string> names_made_index_;  // names_made_, looked up by path
    std::set<FileId> ids_made_;
    std::vector<Aside> aside_;
    std::vector<stdfs::path> sent_;  // names in the send folder that hold the job's messages
    // The entries of the work folder before the encoder ran, and its output.
    std::set<std::pair<std::string, FileId>> before_encoder_;
    std::string encoder_file_;
    bool encoder_ran_ = false, output_known_ = false;
    std::optional<std::pair<std::string, FileId>> output_;
    // The list of the files the encoder makes (see encoder/made_list.hpp),
    // made by the job in the work folder for the encoder's run.
    std::optional<FileId> encoder_list_;
    void make_encoder_list();
    unsigned counter_ = 0;
};

}  // namespace ulvex::services
