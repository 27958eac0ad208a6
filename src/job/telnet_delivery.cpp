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
        case bbs::Fate::held:
            return "TRATTENUTO DALLA BBS per il sysop: chiedigli di cancellarlo" +
                   (number ? Text(" (n. " + std::to_string(*number) + ")") : Text());
        default:
            return "non inviato";
    }
}

// "2, 4-6 di 9": the messages of `which`, by their place in the job.
Text places(const std::vector<std::size_t>& which, std::size_t count) {
    Text out;
    for (std::size_t i = 0; i < which.size();) {
        std::size_t j = i;
        while (j + 1 < which.size() && which[j + 1] == which[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(which[i] + 1);
        if (j > i) out += "-" + std::to_string(which[j] + 1);
        i = j + 1;
    }
    return out + " di " + std::to_string(count);
}

// The last line of a delivery that did not complete: where every message of
// the job is, told whole on its own.
Text where_they_are(const bbs::DeliveryOutcome& outcome) {
    std::vector<std::size_t> left, held, doubt, killed;
    for (std::size_t i = 0; i < outcome.fates.size(); ++i) {
        switch (outcome.fates[i]) {
            case bbs::Fate::left:
            case bbs::Fate::delivered:
                left.push_back(i);
                break;
            case bbs::Fate::held:
                held.push_back(i);
                break;
            case bbs::Fate::in_doubt:
                doubt.push_back(i);
                break;
            case bbs::Fate::withdrawn:
                killed.push_back(i);
                break;
            default:
                break;
        }
    }
    const std::size_t n = outcome.fates.size();
    std::vector<Text> parts;
    if (!left.empty()) parts.push_back("restano sulla BBS i messaggi " + places(left, n));
    if (!held.empty()) parts.push_back("la BBS trattiene per il sysop i messaggi " + places(held, n));
    if (!doubt.empty()) parts.push_back("forse ricevuti i messaggi " + places(doubt, n));
    const Text withdrawn = killed.empty() ? Text() : "cancellati di nuovo i messaggi " + places(killed, n);
    if (parts.empty()) {
        return "Nessun messaggio e' rimasto sulla BBS" + (withdrawn.empty() ? Text() : " (" + withdrawn + ")") +
               ": correggi e ripeti il lavoro";
    }
    if (!withdrawn.empty()) parts.push_back(withdrawn);
    Text out = "ATTENZIONE: ";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "; ") + parts[i];
    return out + ": controlla la BBS e cancella a mano quelli rimasti";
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

    // Every message's fate as it goes; the ones the operator must see to are
    // also told with the refusal, which a quiet run shows too.
    std::vector<Text> to_see;
    std::size_t more = 0;
    constexpr std::size_t kShown = 3;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto fate = outcome.fates[i];
        const Text line = "  " + messages[i].title + ": " + fate_text(fate, outcome.numbers[i]);
        progress.waiting(line);
        if (fate == bbs::Fate::left || fate == bbs::Fate::delivered || fate == bbs::Fate::in_doubt ||
            fate == bbs::Fate::held) {
            if (to_see.size() < kShown) {
                to_see.push_back(line);
            } else {
                ++more;
            }
        }
    }
    if (more > 0) to_see.push_back("  e altri " + std::to_string(more) + " (vedi " + bbs::kTranscriptName + ")");
    // Asked to end from outside: the BBS is left in order, and the program ends
    // as the signal says (its handler gives the terminal back; the next start
    // clears the job's files).
    if (caught == SIGTERM || caught == SIGHUP) (void)std::raise(caught);
    result.refusal =
        Refusal{"I messaggi non sono stati consegnati alla BBS: " + outcome.reason + " !", where_they_are(outcome)};
    result.refusal->each = std::move(to_see);
    return result;
}

}  // namespace ulvex::job
