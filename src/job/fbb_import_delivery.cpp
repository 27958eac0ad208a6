// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery into the import file of an F6FBB BBS: every message of the job in
// one batch, checked first for what the BBS would cut, put in place whole.
#include <cstdint>
#include <string>
#include <variant>

#include "job/delivery.hpp"
#include "services/bid_counter.hpp"
#include "services/fbb_import.hpp"
#include "services/job_files.hpp"

namespace ulvex::job {

namespace fbb = services::fbb;

std::optional<Text> FbbImportDelivery::check() const {
    if (const auto problem = fbb::check_import_target(import_file_))
        return "consegna alla BBS impossibile: " + *problem;
    return std::nullopt;
}

std::vector<Text> BbsDelivery::address_problems(const Request& r) const {
    std::vector<Text> found;
    for (const Text& problem : fbb::address_problems(r.message_type, r.recipient, r.route, r.callsign))
        found.push_back("Per la BBS: " + problem);
    return found;
}

std::vector<Text> BbsDelivery::message_problems(const std::vector<Text>& lines, bool part) const {
    const auto message = fbb::message_from_lines(lines);
    if (!message) return {"Per la BBS: un messaggio non ha l'intestazione"};
    std::vector<Text> found;
    // The part is named as the operator knows it: by its title.
    for (const Text& problem : fbb::content_problems(*message, !part))
        found.push_back("Per la BBS: nel messaggio " + message->title + " " + problem);
    return found;
}

DeliveryResult FbbImportDelivery::deliver(const Shipment& shipment) {
    DeliveryResult result;
    if (const auto failed = put_batch(shipment, result.delivered)) {
        result.delivered.clear();
        result.refusal = Refusal{"I messaggi non sono stati consegnati alla BBS: " + *failed + " !",
                                 "Nessun messaggio e' stato inviato: correggi e ripeti il lavoro"};
    }
    return result;
}

std::variant<std::vector<fbb::Message>, Text> bbs_messages(const Shipment& shipment,
                                                           const std::filesystem::path& bid_folder) {
    const Text& callsign = shipment.request.callsign;
    const auto& names = shipment.workspace.messages();
    // Every message a BID that this operator never used before: numbers from
    // the counter in the user's state folder, whatever the start directory.
    std::filesystem::path folder = bid_folder;
    if (folder.empty()) {
        auto state = services::state_folder();
        if (const auto* why = std::get_if<Text>(&state)) return "nessun BID per i messaggi: " + *why;
        folder = std::get<std::filesystem::path>(state);
    }
    // A counter with too few moments gone by since its last numbers waits for them.
    const auto first = services::take_bid_numbers(folder, names.size(), {}, [&](std::uint64_t seconds) {
        shipment.progress.waiting("Attendo " + std::to_string(seconds) +
                                  " secondi per i BID dei messaggi...");
    });
    if (const auto* why = std::get_if<Text>(&first)) return "nessun BID per i messaggi: " + *why;
    std::uint64_t number = std::get<std::uint64_t>(first);

    std::vector<fbb::Message> batch;
    for (const auto& name : names) {
        const std::filesystem::path path = shipment.workspace.folder() / name;
        const auto bytes = fbb::read_message_file(path);
        // Its eight digits (the rest of the name is not ASCII).
        const Text digits = path.filename().string().substr(0, 8);
        if (!bytes) return "il messaggio " + digits + " non si puo' leggere";
        auto message = fbb::message_from_lines(fbb::file_lines(*bytes));
        if (!message) return "il messaggio " + digits + " non ha l'intestazione";
        message->bid = services::bid_text(number++, callsign);
        if (const auto problem = fbb::check_message(*message, callsign)) {
            // The part is named as the operator knows it: by its title.
            return "nel messaggio " + message->title + " " + *problem;
        }
        batch.push_back(std::move(*message));
    }
    return batch;
}

std::optional<Text> FbbImportDelivery::put_batch(const Shipment& shipment,
                                                 std::vector<Delivered>& delivered) {
    const Text& callsign = shipment.request.callsign;
    auto messages = bbs_messages(shipment, bid_folder_);
    if (auto* why = std::get_if<Text>(&messages)) return *why;
    const auto& batch = std::get<std::vector<fbb::Message>>(messages);

    fbb::WriteOptions options;
    const Text import_name = fbb::shown_path(import_file_.filename());
    options.on_wait = [&](fbb::Waiting waiting) {
        if (waiting == fbb::Waiting::lock) {
            shipment.progress.waiting(Text("Attendo che la BBS liberi il file ") + fbb::kLockName + "...");
        } else {
            shipment.progress.waiting("Attendo che la BBS importi il file " + import_name + " precedente...");
        }
    };
    options.on_step = [&] { shipment.progress.still_waiting(); };
    // The batch and the lock are the job's files in the BBS folder.
    auto& journal = shipment.workspace.journal();
    journal.bbs_folder(import_file_.parent_path());
    options.on_own_file = [&](services::BbsFile kind, const std::string& name, const services::FileId& id) {
        journal.bbs_file(kind, name, id);
    };
    if (auto failed = fbb::write_batch(import_file_, fbb::build_batch(batch, callsign), options))
        return failed;
    // The batch is the BBS's now; the end of the job removes the message files.
    const int n = static_cast<int>(batch.size());
    for (int k = 0; k < n; ++k) {
        delivered.push_back({import_file_, batch[static_cast<std::size_t>(k)].bid});
        shipment.progress.message_delivered(k + 1, n);
    }
    return std::nullopt;
}

}  // namespace ulvex::job
