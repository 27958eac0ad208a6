// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery over a user's session with a BBS: the session of the services, its
// steps told in the job's progress and recorded in the job's record before
// they are taken, and what became of each message told, by its BID, when the
// job cannot be completed; after an interrupted job, what its session left on
// the BBS killed by BID or told.
#include <csignal>
#include <cstdlib>

#include "job/delivery.hpp"
#include "platform/run_error.hpp"
#include "services/bbs_session.hpp"

namespace ulvex::job {

namespace bbs = services::bbs;
namespace fbb = services::fbb;

namespace {

Text number_and_bid(const std::optional<long>& number, const Text& bid) {
    return " (" + (number ? "n. " + std::to_string(*number) + ", " : Text()) + "BID " + bid + ")";
}

Text fate_text(bbs::Fate fate, const std::optional<long>& number, const Text& bid) {
    switch (fate) {
        case bbs::Fate::withdrawn:
            return "inviato e cancellato di nuovo" + number_and_bid(number, bid);
        case bbs::Fate::left:
        case bbs::Fate::delivered:
            return "RIMASTO SULLA BBS: cancellalo a mano" + number_and_bid(number, bid);
        case bbs::Fate::held:
            return "trattenuto dalla BBS per il sysop, non consegnato: chiedi al sysop di cancellarlo" +
                   number_and_bid(number, bid);
        case bbs::Fate::in_doubt:
            return "forse ricevuto dalla BBS: controlla se c'e' un messaggio con BID " + bid;
        default:
            return "non inviato";
    }
}

const char* step_word(bbs::Step step) {
    switch (step) {
        case bbs::Step::sending:
            return "sending";
        case bbs::Step::ending:
            return "ending";
        case bbs::Step::stored:
            return "stored";
        case bbs::Step::held:
            return "held";
        case bbs::Step::refused:
            return "refused";
        default:
            return "killed";
    }
}

bool on_bbs(bbs::Fate fate) {
    return fate == bbs::Fate::left || fate == bbs::Fate::delivered || fate == bbs::Fate::in_doubt ||
           fate == bbs::Fate::held;
}

// The session's settings for a BBS and callsign.
bbs::SessionDelivery session_for(const bbs::Target& target, std::chrono::milliseconds timeout,
                                 const Text& callsign) {
    bbs::SessionDelivery how;
    how.target = target;
    how.session.callsign = callsign;
    how.session.application = target.application;
    how.session.timeout = timeout;
    how.session.password = [] {
        return bbs::read_password(
            bbs::password_file(std::getenv("ULVEX_BBS_PASSWORD_FILE"), std::getenv("HOME")));
    };
    return how;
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
        return "Nessun messaggio e' rimasto sulla BBS" +
               (withdrawn.empty() ? Text() : " (" + withdrawn + ")") + ": correggi e ripeti il lavoro";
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

    // The job's record holds the BBS and every BID before the session begins,
    // and each step with a message before it is taken: a start after any end
    // of the program knows what the BBS may hold.
    auto& journal = shipment.workspace.journal();
    std::vector<Text> bids;
    bids.reserve(messages.size());
    for (const auto& m : messages) bids.push_back(m.bid);
    journal.bbs_session(bbs::shown_target(target_), shipment.request.callsign, bids);

    bbs::SessionDelivery how = session_for(target_, timeout_, shipment.request.callsign);
    how.stop = [] { return bbs::StopSignals::caught() != 0; };
    how.transcript = &transcript;
    how.say = [&](const Text& line) { progress.waiting(line); };
    const int n = static_cast<int>(messages.size());
    how.accepted = [&](std::size_t index) { progress.message_delivered(static_cast<int>(index) + 1, n); };
    how.record = [&](std::size_t index, bbs::Step step, std::optional<long> number) {
        try {
            journal.bbs_step(messages[index].bid, step_word(step), number);
        } catch (const RunError&) {
            // No step is taken that the record does not hold.
            throw bbs::SessionError(bbs::SessionError::Kind::unexpected,
                                    "il registro del lavoro (ulvex.job) non si puo' scrivere");
        }
    };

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
        const Text line =
            "  " + messages[i].title + ": " + fate_text(fate, outcome.numbers[i], messages[i].bid);
        progress.waiting(line);
        if (on_bbs(fate)) {
            if (to_see.size() < kShown) {
                to_see.push_back(line);
            } else {
                ++more;
            }
        }
    }
    if (more > 0)
        to_see.push_back("  e altri " + std::to_string(more) + " (vedi " + bbs::kTranscriptName + ")");
    // Asked to end from outside: the BBS is left in order, and the program ends
    // as the signal says (its handler gives the terminal back; the next start
    // clears the job's files).
    if (caught == SIGTERM || caught == SIGHUP) (void)std::raise(caught);
    result.refusal = Refusal{"I messaggi non sono stati consegnati alla BBS: " + outcome.reason + " !",
                             where_they_are(outcome)};
    result.refusal->each = std::move(to_see);
    return result;
}

namespace {

bbs::Fate fate_of(services::SessionMessage::State state) {
    switch (state) {
        case services::SessionMessage::State::taken:
            return bbs::Fate::left;
        case services::SessionMessage::State::held:
            return bbs::Fate::held;
        default:
            return bbs::Fate::in_doubt;
    }
}

// What the operator is told of the messages an interrupted session left.
std::vector<Text> told(const services::SessionLeft& left, const std::vector<bbs::Fate>& fates,
                       const std::vector<std::optional<long>>& numbers, const Text& why) {
    std::size_t killed = 0, remaining = 0;
    for (const auto fate : fates) {
        if (fate == bbs::Fate::withdrawn) ++killed;
        if (on_bbs(fate)) ++remaining;
    }
    std::vector<Text> lines;
    if (remaining == 0) {
        lines.push_back("Lavoro interrotto: " + std::to_string(killed) +
                        " suoi messaggi sono stati cancellati dalla BBS.");
    } else {
        lines.push_back("Lavoro interrotto: " + std::to_string(remaining) +
                        " messaggi forse sulla BBS: cancellali (ulvex-bbs.log).");
    }
    if (!why.empty()) lines.push_back("La BBS " + left.target + " non e' stata raggiunta: " + why);
    for (std::size_t i = 0; i < left.messages.size(); ++i) {
        const auto& m = left.messages[i];
        lines.push_back("  BID " + m.bid + " sulla BBS " + left.target + ": " +
                        fate_text(fates[i], numbers[i], m.bid));
    }
    return lines;
}

}  // namespace

std::vector<Text> Delivery::recover(const services::SessionLeft& left, const Text& callsign,
                                    const std::filesystem::path& start_dir) {
    (void)callsign;
    std::vector<bbs::Fate> fates;
    std::vector<std::optional<long>> numbers;
    for (const auto& m : left.messages) {
        fates.push_back(fate_of(m.state));
        numbers.push_back(m.number);
    }
    auto lines = told(left, fates, numbers, "questa consegna non e' una sessione con quella BBS");
    // The list stays in the start directory, for the screens that show one line.
    bbs::Transcript transcript;
    if (!transcript.open(start_dir / bbs::kTranscriptName)) {
        for (std::size_t i = 1; i < lines.size(); ++i) transcript.note(lines[i]);
    }
    return lines;
}

std::vector<Text> TelnetDelivery::recover(const services::SessionLeft& left, const Text& callsign,
                                          const std::filesystem::path& start_dir) {
    // Only the BBS this run names, and as the callsign of this start
    // directory: a record is no reason to log in anywhere else.
    if (left.target != bbs::shown_target(target_) || left.callsign != callsign)
        return Delivery::recover(left, callsign, start_dir);
    bbs::Transcript transcript;
    (void)transcript.open(start_dir / bbs::kTranscriptName);
    bbs::SessionDelivery how = session_for(target_, timeout_, callsign);
    how.transcript = &transcript;
    std::vector<bbs::Left> sought;
    for (const auto& m : left.messages) {
        sought.push_back(
            {m.bid,
             m.state == services::SessionMessage::State::taken ? bbs::Fate::delivered : fate_of(m.state),
             m.number});
    }
    const auto outcome = bbs::withdraw(sought, how);
    auto lines = told(left, outcome.fates, outcome.numbers, outcome.reason);
    for (std::size_t i = 1; i < lines.size(); ++i) transcript.note(lines[i]);
    return lines;
}

}  // namespace ulvex::job
