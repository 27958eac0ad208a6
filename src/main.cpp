// SPDX-License-Identifier: GPL-3.0-or-later
// Ulvex: prepares a file for sending through a packet-radio BBS. Started
// without arguments in the packet program's folder.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/deliveries.hpp"
#include "app/program_parts.hpp"
#include "app/send_command.hpp"
#include "platform/terminal.hpp"
#include "platform/terminal_check.hpp"
#include "platform/toolkit/cp437.hpp"
#include "platform/toolkit/io.hpp"
#include "platform/toolkit/version.hpp"
#include "services/clock.hpp"

namespace {

using namespace ulvex;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Uso: ulvex [--deliver=winpack|--deliver=fbb:FILE|--deliver=telnet:BBS]\n"
    "     ulvex send FILE --description TESTO [--type B] [--to SPLIT] [--route ITA]\n"
    "                [--size 6000] [--deliver=...] [--dry-run] [--quiet]\n"
    "\n"
    "Ulvex prepara un file per l'invio attraverso una BBS packet: chiede il file da\n"
    "spedire in upload/ e come indirizzarlo, lo divide con 7PLUS in parti e mette\n"
    "il messaggio INFO e i messaggi delle parti in mail/send/ (*.txt).\n"
    "\n"
    "Va avviato nella cartella del programma packet, che contiene\n"
    "ulvex.cfg (il nominativo dell'operatore), upload/ e mail/send/.\n"
    "\n"
    "  --deliver=winpack    consegna in mail/send/ (la scelta normale)\n"
    "  --deliver=fbb:FILE   consegna i messaggi alla BBS F6FBB: tutti i messaggi del\n"
    "                       lavoro vanno in un solo lotto nel suo file di\n"
    "                       importazione FILE (lo dice fbbgetconf import), che la\n"
    "                       BBS legge entro un minuto; come preparare la BBS:\n"
    "                       la guida bbs.md (piu' sotto)\n"
    "  --deliver=telnet:HOST[:PORTA][/APPLICAZIONE]\n"
    "                       invia i messaggi alla BBS in una sessione telnet da\n"
    "                       utente (porta 6300 se non indicata; APPLICAZIONE: il\n"
    "                       comando che dal nodo porta alla BBS, per LinBPQ BBS);\n"
    "                       la password, solo se la BBS la chiede, dal file\n"
    "                       ULVEX_BBS_PASSWORD_FILE o ~/.config/ulvex/bbs-password;\n"
    "                       ogni passo (accesso, un messaggio, una cancellazione,\n"
    "                       il saluto) finisce entro ULVEX_BBS_TIMEOUT secondi\n"
    "                       dal suo inizio (30), la sessione intera entro quel\n"
    "                       tempo per (messaggi + 3);\n"
    "                       la sessione trascritta in ulvex-bbs.log; la guida\n"
    "                       bbs.md\n"
    "  --help               mostra questo aiuto\n"
    "  --version            mostra la versione\n"
    "\n"
    "La consegna si sceglie anche con ULVEX_DELIVER (fbb:FILE, telnet:...);\n"
    "l'opzione prevale.\n"
    "\n"
    "ulvex send esegue lo stesso lavoro senza schermo ne' terminale, da uno script o\n"
    "da cron (ulvex send --help).\n"
    "\n"
    "Unita' DOS: ULVEX_DRIVE_C=/cartella (una variabile per unita'); senza,\n"
    "C:\\WINPACK e' la cartella di partenza, comunque si chiami.\n"
    "\n"
    "Serve un terminale di almeno 80x25 con indirizzamento del cursore (TERM, per\n"
    "esempio xterm-256color o linux). Manuale: man ulvex, man ulvex-7plus.\n";

#ifndef ULVEX_DOC_FROM_BIN
#define ULVEX_DOC_FROM_BIN "../share/doc/ulvex"
#endif

// The line of the usage that names the guides: where they are installed
// beside this program's bin/, or, for a program run from its build folder,
// the doc/ of the sources.
std::string guides_line(const fs::path& own) {
    std::error_code ec;
    const fs::path installed = (own / ULVEX_DOC_FROM_BIN).lexically_normal();
    if (fs::is_directory(installed, ec))
        return "Guide (operator.md, bbs.md, scripts.md, messages.md e le altre):\n  " + installed.string() +
               "/\n";
    return "Guide: la cartella doc/ dei sorgenti di Ulvex (operator.md, bbs.md, ...).\n";
}

// The result is dropped on purpose: callers use it for a bell, console text or a last message, and
// have nothing else to do when that write fails.
void write_fd(int fd, const std::string& bytes) { (void)platform::write_fully(fd, bytes); }

// The link in /proc names the real executable, so a start through PATH or a symbolic link still
// finds the encoder beside it: /opt/u/ulvex gives /opt/u. Only when the link cannot be read does
// argv0 serve, and a bare name is then taken from the current directory.
fs::path own_folder(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0, ec);
    return self.parent_path();
}

int run_program(const char* argv0, std::shared_ptr<job::Delivery> delivery) {
    auto& terminal = platform::Terminal::instance();
    std::error_code ec;
    app::Setting setting;
    setting.start = fs::current_path(ec);
    setting.encoder = own_folder(argv0) / "ulvex-7plus";
    setting.speaker = platform::make_default_speaker();
    setting.wait_key = [&terminal] {
        int key = terminal.read_key_blocking();
        return key < 0 ? platform::keys::enter.code() : key;
    };
    setting.before_command = [&terminal] { terminal.suspend_key_watcher(); };
    setting.after_command = [&terminal] { terminal.resume_key_watcher(); };
    app::ProgramParts parts(std::move(setting));
    auto& screen = parts.screen;
    auto& keyboard = parts.keyboard;
    auto& display = terminal.display();
    if (terminal.is_tty_out()) screen.set_display(&display);

    if (!terminal.is_tty_in()) keyboard.set_redirected([] { return platform::read_byte(STDIN_FILENO); });
    // Keys and output both redirected: the screen is drawn on the terminal,
    // without the bytes read.
    if (!terminal.is_tty_in() && !terminal.draws_on_standard_output()) parts.input.set_echo(false);
    platform::KeyCallbacks callbacks;
    callbacks.on_key = [&keyboard](platform::Key key) { keyboard.store_key(key); };
    callbacks.on_press = [&keyboard](platform::KeyCallbacks::Instant arrived) {
        keyboard.key_pressed(arrived);
    };
    callbacks.on_unrepresentable = [] { write_fd(1, "\a"); };
    callbacks.on_interrupt = [&keyboard] { keyboard.request_interruption(); };
    terminal.start_key_watcher(std::move(callbacks));

    flow::Environment env = parts.environment();
    env.delivery = std::move(delivery);
    env.wait_next_name = [] { services::sleep_until_next_time_string(); };
    env.write_console = [&](const Text& text) {
        if (display.used() && terminal.draws_on_standard_output()) {
            // On the program's own screen: at the cursor, as the console writes.
            screen.prepare_for_command();
            for (char c : text) screen.tty_write(static_cast<std::uint8_t>(c));
            screen.take_over_command_cursor();
            // Written as the system writes: the cursor stays shown behind it,
            // as it is while the closing prompt waits.
            screen.show_cursor(screen.row(), screen.col(), screen.image().cursor_shape);
            screen.flush();
        } else {
            // Standard output as it is: the terminal before anything was
            // drawn (the picture stays off then), or where it is redirected to.
            display.bypass();
            write_fd(1, platform::cp437::to_utf8(text));
        }
    };
    env.console_io = terminal.is_tty_in() && terminal.is_tty_out() && terminal.draws_on_standard_output();
    env.closing_pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };

    flow::Program program(env);
    const int status = program.run();
    screen.flush();
    terminal.restore(screen.row(), screen.col());
    // Once the screen is given back: where the program was started and what is
    // missing there, which the report on the screen does not say.
    if (const auto& note = program.start_directory_note()) write_fd(STDERR_FILENO, *note);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The job from a command line, without a screen.
    if (argc >= 2 && std::string_view(argv[1]) == "send") {
        app::SendSetting setting;
        std::error_code ec;
        setting.start = fs::current_path(ec);
        setting.encoder = own_folder(argv[0]) / "ulvex-7plus";
        setting.getenv = [](const char* name) -> const char* { return std::getenv(name); };
        setting.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
        return app::send_main(std::vector<std::string>(argv + 2, argv + argc), setting);
    }
    const char* deliver = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            (void)std::fputs("ulvex " ULVEX_RELEASE " (Ulvex v. " ULVEX_VERSION_NUMBER ")\n", stdout);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            (void)std::fputs(kUsage, stdout);
            (void)std::fputs(guides_line(own_folder(argv[0])).c_str(), stdout);
            return 0;
        }
        if (arg.rfind("--deliver=", 0) == 0) {
            deliver = argv[i] + std::strlen("--deliver=");
        } else if (arg == "--deliver" && i + 1 < argc) {
            deliver = argv[++i];
        } else {
            // One line within 80 columns, whatever the argument holds.
            (void)std::fprintf(stderr, "ulvex: argomento sconosciuto '%s' (uso: ulvex --help)\n",
                               platform::shown_excerpt(arg, 24).c_str());
            // A name where an option goes: most likely a file to send from the
            // command line, which is the job of `ulvex send`.
            if (!arg.empty() && arg.front() != '-')
                (void)std::fprintf(stderr, "ulvex: per spedirlo: ulvex send %s --description TESTO\n",
                                   platform::shown_excerpt(arg, 24).c_str());
            return 2;
        }
    }
    // The delivery is settled, and its import file checked, before any screen.
    std::shared_ptr<job::Delivery> delivery;
    try {
        std::error_code ec;
        const fs::path start = fs::current_path(ec);
        auto chosen = app::choose_delivery(deliver, std::getenv("ULVEX_DELIVER"), start);
        if (const auto* refused = std::get_if<Text>(&chosen)) {
            (void)std::fprintf(stderr, "ulvex: %s\n", platform::cp437::to_utf8(*refused).c_str());
            return 2;
        }
        delivery = std::get<std::shared_ptr<job::Delivery>>(std::move(chosen));
        if (const auto problem = delivery->check()) {
            (void)std::fprintf(stderr, "ulvex: %s\n", platform::cp437::to_utf8(*problem).c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "ulvex: %s\n", e.what());
        return 2;
    }
    // A terminal the program cannot draw on is refused before anything is
    // written to it or its modes are touched.
    const bool tty_in = ::isatty(STDIN_FILENO) == 1;
    // The picture is drawn on the process's terminal whatever standard output
    // is: the terminal of the keys, or the controlling one with the keys redirected.
    const bool tty_out = platform::Terminal::instance().is_tty_out();
    if (const auto refusal =
            platform::start_refusal(tty_in, tty_out, [](const char* n) { return std::getenv(n); })) {
        write_fd(STDERR_FILENO, *refusal);
        return 255;
    }
    return run_program(argv[0], std::move(delivery));
}
