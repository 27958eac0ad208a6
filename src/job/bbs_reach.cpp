// SPDX-License-Identifier: GPL-3.0-or-later
// Where a BBS delivery goes, as the job's window names it, and the session
// delivery's first look at its BBS: reached and logged into before the
// encoder runs, so that a BBS that is down or will not let the operator in
// stops the job before any part is made.
#include <csignal>
#include <cstdlib>

#include "job/delivery.hpp"
#include "services/bbs_session.hpp"
#include "services/byte_stream.hpp"
#include "services/fbb_import.hpp"

namespace ulvex::job {

namespace bbs = services::bbs;

std::optional<Text> FbbImportDelivery::destination() const {
    return "BBS F6FBB, file di importazione " + services::fbb::shown_path(import_file_);
}

std::optional<Text> TelnetDelivery::destination() const { return "BBS " + bbs::shown_target(target_); }

std::optional<Refusal> TelnetDelivery::reach(const Request& request, const std::filesystem::path& start,
                                             Progress& progress) {
    const Text where = bbs::shown_target(target_);
    bbs::Transcript transcript;
    (void)transcript.open(start / bbs::kTranscriptName);
    bbs::SessionOptions options;
    options.callsign = request.callsign;
    options.application = target_.application;
    options.timeout = timeout_;
    options.until = std::chrono::steady_clock::now() + 3 * timeout_;
    options.password = [] {
        return bbs::read_password(
            bbs::password_file(std::getenv("ULVEX_BBS_PASSWORD_FILE"), std::getenv("HOME")));
    };
    Text why;
    int caught = 0;
    {
        const bbs::StopSignals signals;
        const services::StopCheck stop = [] { return bbs::StopSignals::caught() != 0; };
        progress.waiting("Verifico la BBS " + where + "...");
        try {
            transcript.note("Verifica della BBS prima di dividere il file");
            auto stream = bbs::connect_telnet(target_, timeout_, stop);
            bbs::Session session(*stream, &transcript, options);
            session.log_in();
            try {
                session.bye();
            } catch (const std::exception&) {
                // the BBS let the operator in: the goodbye is a courtesy
            }
            return std::nullopt;
        } catch (const services::StreamError& e) {
            switch (e.kind()) {
                case services::StreamError::Kind::stopped:
                    why = "verifica interrotta";
                    break;
                case services::StreamError::Kind::timed_out:
                    why = "la BBS " + where + " non ha risposto entro " +
                          std::to_string(timeout_.count() / 1000) + " secondi";
                    break;
                default:
                    why = "collegamento con la BBS " + where + " non riuscito: " + e.what();
            }
        } catch (const bbs::SessionError& e) {
            switch (e.kind()) {
                case bbs::SessionError::Kind::login_refused:
                    why = "la BBS non accetta il collegamento come " + request.callsign + ": " + e.what();
                    break;
                case bbs::SessionError::Kind::no_password:
                    why = Text("la BBS chiede una password, ma ") + e.what();
                    break;
                default:
                    why = Text("risposta inattesa della BBS: ") + e.what();
            }
        }
        caught = bbs::StopSignals::caught();
    }
    transcript.note("Lavoro fermato prima di dividere il file: " + why);
    // Asked to end from outside: the program ends as the signal says.
    if (caught == SIGTERM || caught == SIGHUP) (void)std::raise(caught);
    return Refusal{"I messaggi non sono stati consegnati alla BBS: " + why + " !",
                   "Nessuna parte e' stata fatta: controlla la BBS, poi ripeti il lavoro"};
}

}  // namespace ulvex::job
