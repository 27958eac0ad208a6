// SPDX-License-Identifier: GPL-3.0-or-later
// Where a job's messages go. One class per target; the program chooses one
// for the run from its command line and environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "job/progress.hpp"
#include "job/request.hpp"
#include "job/workspace.hpp"
#include "platform/run_error.hpp"
#include "services/bbs_target.hpp"
#include "services/clock.hpp"
#include "services/fbb_import.hpp"

namespace ulvex::job {

// A message put in place: where it is now (a file of the send folder, or the
// BBS's import file) and, when the target gives one, its BID.
struct Delivered {
    std::filesystem::path place;
    Text bid;
};

// Why the messages were not delivered, in the job's two lines: what failed
// (for "I messaggi non sono stati consegnati...") and what to do.
struct Refusal {
    Text what;
    Text advice;
};

// What a delivery gets: the job's messages (in its workspace, the INFO message
// first), the request they were made for, the job's progress, the DOS names
// and the start directory in DOS form (C:\WINPACK), the clock.
struct Shipment {
    Workspace& workspace;
    const Request& request;
    Progress& progress;
    services::Files& files;
    const Text& start_dos_path;
    const std::function<services::ClockReading()>& clock;
};

struct DeliveryResult {
    std::vector<Delivered> delivered;  // one per message, in their order
    std::optional<Refusal> refusal;    // when nothing was delivered
};

class Delivery {
public:
    virtual ~Delivery() = default;
    // Delivers every message of the shipment, all or none: when one cannot be
    // delivered, the ones already in place are taken back before the refusal
    // is given. May tell each message delivered (Progress::message_delivered)
    // and what it waits for; an Interruption thrown by the progress leaves
    // nothing delivered.
    virtual DeliveryResult deliver(const Shipment& shipment) = 0;
    // Why the target cannot be used at all, in Italian, checked before the
    // job begins; nothing when it can.
    virtual std::optional<Text> check() const { return std::nullopt; }
    // The folder outside the start directory where a delivery leaves files of
    // the job's on the way (the BBS's folder); empty when there is none. A
    // start clears there what an interrupted job left.
    virtual std::filesystem::path outside_folder() const { return {}; }
    // What the target would refuse or cut in the job's messages, checked
    // before the split so that every problem is told at once: in the
    // request's addressing (each problem once), and in one message of the job
    // given by its lines (its four header lines first). In a part, lines that
    // begin with "/EX" are the job's own check, for every target (`part`).
    // Nothing for a target that takes any message.
    virtual std::vector<Text> address_problems(const Request& request) const {
        (void)request;
        return {};
    }
    virtual std::vector<Text> message_problems(const std::vector<Text>& lines, bool part) const {
        (void)lines;
        (void)part;
        return {};
    }
};

// Into the packet program's send folder (MAIL\SEND of the start directory),
// each message as DDHHMMSS.txt.
class MailSendDelivery : public Delivery {
public:
    DeliveryResult deliver(const Shipment& shipment) override;
};

// A delivery to a BBS: what a BBS would refuse or cut is checked before the split.
class BbsDelivery : public Delivery {
public:
    std::vector<Text> address_problems(const Request& request) const override;
    std::vector<Text> message_problems(const std::vector<Text>& lines, bool part) const override;
};

// Into the import file of an F6FBB BBS, every message of the job in one batch,
// checked first for what the BBS would cut, put in place whole.
class FbbImportDelivery : public BbsDelivery {
public:
    // bid_folder: where the counter of the BIDs is kept; empty: the user's
    // state folder, as the environment names it.
    explicit FbbImportDelivery(std::filesystem::path import_file, std::filesystem::path bid_folder = {})
        : import_file_(std::move(import_file)), bid_folder_(std::move(bid_folder)) {}
    // "consegna alla BBS impossibile: " and the reason, when the import
    // file cannot be written.
    std::optional<Text> check() const override;
    DeliveryResult deliver(const Shipment& shipment) override;
    const std::filesystem::path& import_file() const { return import_file_; }
    std::filesystem::path outside_folder() const override { return import_file_.parent_path(); }

private:
    std::optional<Text> put_batch(const Shipment& shipment, std::vector<Delivered>& delivered);
    std::filesystem::path import_file_;
    std::filesystem::path bid_folder_;
};

// The job's messages as a BBS gets them, read back from their files in the
// workspace, each with its BID, checked for what the BBS would cut or drop;
// the Italian reason when one cannot be sent. The BIDs' numbers come from the
// counter in `bid_folder` (empty: the user's state folder, as the environment
// names it).
std::variant<std::vector<services::fbb::Message>, Text> bbs_messages(
    const Shipment& shipment, const std::filesystem::path& bid_folder = {});

// Over a user's session with a BBS (telnet:HOST[:PORT][/APPLICATION]): each
// message sent with its S command, title and text as the BBS asks for them,
// every answer read; a connection that drops is made again; when the job
// cannot be completed, what it delivered is killed again on the BBS.
class TelnetDelivery : public BbsDelivery {
public:
    TelnetDelivery(services::bbs::Target target, std::chrono::milliseconds timeout)
        : target_(std::move(target)), timeout_(timeout) {}
    DeliveryResult deliver(const Shipment& shipment) override;
    const services::bbs::Target& target() const { return target_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    services::bbs::Target target_;
    std::chrono::milliseconds timeout_;
};

}  // namespace ulvex::job
