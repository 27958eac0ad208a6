// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery over a user's session with a BBS: the session of the services, its
// steps told in the job's progress, and what became of each message told when
// the job cannot be completed.
#include <csignal>
#include <cstdlib>

#include "job/delivery.hpp"
#include "services/bbs_session.hpp"

namespace ulvex::job {

namespace bbs = services::bbs;
namespace fbb = services::fbb;

namespace {

Text fate_text(bbs::Fate fate, const std::optional<long>& number) {
    switch (fate) {
        case bbs::Fate::withdrawn:
            return "inviato e cancellato di nuovo" +
                   (number ? Text(" (n. " + std::to_string(*number) + ")") : Text());
        case bbs::Fate::left:
        case bbs::Fate::delivered:
            return "RIMASTO SULLA BBS: cancellalo a mano" +
                   (number ? Text(" (n. " + std::to_string(*number) + ")") : Text());
        case bbs::Fate::in_doubt:
            return "forse ricevuto dalla BBS: controlla";
        default:
            return "non inviato";
    }
}

}  // namespace

DeliveryResult TelnetDelivery::deliver(const Shipment& shipment) {
    DeliveryResult result;
    auto loaded = bbs_messages(shipment);
    if (auto* why = std::get_if<Text>(&loaded)) {
        result.refusal = Refusal{"I messaggi non sono stati consegnati alla BBS: " + *why + " !",
                                 "Nessun messaggio e' stato inviato: correggi e ripeti il lavoro"};
        return result;
    }
    const auto& messages = std::get<std::vector<fbb::Message>>(loaded);
    auto& progress = shipment.progress;

    // The transcript goes into the start directory, beside ulvex.cfg.
    bbs::Transcript transcript;
    if (const auto why = transcript.open(shipment.workspace.folder().parent_path() / bbs::kTranscriptName))
        progress.waiting("Trascrizione della sessione non scritta: " + *why);

    bbs::SessionDelivery how;
    how.target = target_;
    how.session.callsign = shipment.request.callsign;
    how.session.application = target_.application;
    how.session.timeout = timeout_;
    how.session.password = [] {
        return bbs::read_password(
            bbs::password_file(std::getenv("ULVEX_BBS_PASSWORD_FILE"), std::getenv("HOME")));
    };
    how.stop = [] { return bbs::StopSignals::caught() != 0; };
    how.transcript = &transcript;
    how.say = [&](const Text& line) { progress.waiting(line); };
    const int n = static_cast<int>(messages.size());
    how.accepted = [&](std::size_t index) { progress.message_delivered(static_cast<int>(index) + 1, n); };

    bbs::DeliveryOutcome outcome;
    int caught = 0;
    {
        const bbs::StopSignals signals;
        outcome = bbs::deliver(messages, how);
        caught = bbs::StopSignals::caught();
    }
    const std::filesystem::path place = "telnet:" + bbs::shown_target(target_);
    if (outcome.delivered) {
        for (const auto& m : messages) result.delivered.push_back({place, m.bid});
        return result;
    }

    bool left = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto fate = outcome.fates[i];
        left = left || fate == bbs::Fate::left || fate == bbs::Fate::delivered || fate == bbs::Fate::in_doubt;
        progress.waiting("  " + messages[i].title + ": " + fate_text(fate, outcome.numbers[i]));
    }
    // Asked to end from outside: the BBS is left in order, and the program ends
    // as the signal says (its handler gives the terminal back; the next start
    // clears the job's files).
    if (caught == SIGTERM || caught == SIGHUP) (void)std::raise(caught);
    result.refusal =
        Refusal{"I messaggi non sono stati consegnati alla BBS: " + outcome.reason + " !",
                left ? Text("ATTENZIONE: messaggi rimasti sulla BBS (vedi sopra)")
                     : Text("Nessun messaggio e' rimasto sulla BBS: correggi e ripeti il lavoro")};
    return result;
}

}  // namespace ulvex::job
