// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery into the import file of an F6FBB BBS: every message of the job in
// one batch, checked first for what the BBS would cut, put in place whole.
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "flow/program.hpp"
#include "services/fbb_import.hpp"

namespace ulvex::flow {

namespace fbb = services::fbb;

std::optional<Text> Program::deliver_to_bbs(const std::vector<std::filesystem::path>& messages) {
    auto& s = env_.screen;
    std::vector<fbb::Message> batch;
    const auto now = env_.clock();
    for (const auto& path : messages) {
        const auto bytes = fbb::read_message_file(path);
        // Its eight digits (the rest of the name is not ASCII).
        const Text digits = path.filename().string().substr(0, 8);
        if (!bytes) return "il messaggio " + digits + " non si puo' leggere";
        auto message = fbb::message_from_lines(fbb::file_lines(*bytes));
        if (!message) return "il messaggio " + digits + " non ha l'intestazione";
        message->bid = fbb::make_bid(path.filename().string(), now, callsign);
        if (const auto problem = fbb::check_message(*message, callsign)) {
            // The part is named as the operator knows it: by its title.
            return "nel messaggio " + message->title + " " + *problem;
        }
        batch.push_back(std::move(*message));
    }

    fbb::WriteOptions options;
    const Text import_name = fbb::shown_path(env_.fbb_import.filename());
    options.on_wait = [&](fbb::Waiting waiting) {
        if (waiting == fbb::Waiting::lock) {
            s.print_text(Text("Attendo che la BBS liberi il file ") + fbb::kLockName + "...",
                         Separator::end_line);
        } else {
            s.print_text("Attendo che la BBS importi il file " + import_name + " precedente...",
                         Separator::end_line);
        }
        s.flush();
    };
    options.on_step = [&] { env_.keyboard.check_interruption(); };
    if (auto failed = fbb::write_batch(env_.fbb_import, fbb::build_batch(batch, callsign), options))
        return failed;
    // The batch is the BBS's now; the end of the job removes the message files.
    return std::nullopt;
}

}  // namespace ulvex::flow
