// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/job_failures.hpp"

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/dos_fs.hpp"
#include "services/error_messages.hpp"

namespace ulvex::services {

namespace {

// Turns the findings about a job that cannot go on into Italian text for the operator. The
// functions do not depend on each other and keep no state: the caller hands over the file as
// found, the change seen, the encoder's outcome or the cut lines, and gets text back. For a single
// failure that is a pair, the cause and then the advice; for cut lines it is one sentence each.
// The prefix below says that no message was sent, so these texts suit only failures met before
// delivery.
constexpr const char* kNothingSent = "Nessun messaggio e' stato inviato: ";

}  // namespace

bool is_scratch_name(const Text& dos_name) {
    // The patterns hold no * or ?, so a name must match whole: encode.bat is a scratch name,
    // ENCODE2.BAT is not.
    for (const char* scratch : {"FORMAT.DEF", "ENCODE.BAT", "UPLOAD.$$$"}) {
        if (platform::DosFs::wildcard_match(scratch, dos_name)) return true;
    }
    return false;
}

std::optional<FailureText> unusable_file(const Text& name, const SentFile& file, bool scratch_name) {
    // Tested before the file itself, so a scratch name is told even when the file is missing or
    // cannot be read.
    if (scratch_name) {
        return FailureText{
            "Il file " + name + " ha il nome di un file di lavoro di Ulvex !",
            Text(kNothingSent) +
                "rinomina il file (non FORMAT.DEF, ENCODE.BAT o UPLOAD.$$$) e ripeti il lavoro"};
    }
    if (!file.is_open()) {
        // An empty result therefore does not prove that the file is there; the caller has to look
        // for a missing file itself.
        if (file.error() == ENOENT || file.error() == ENOTDIR) return std::nullopt;
        return FailureText{"Il file " + name + " non si puo' leggere (" + system_reason(file.error()) + ") !",
                           Text(kNothingSent) + "controlla i permessi del file e ripeti il lavoro"};
    }
    // Comes before the test for an ordinary file: a link to a directory elsewhere is told as a
    // link.
    if (file.outside_folder()) {
        return FailureText{"Il file " + name + " e' un collegamento che porta fuori dalla sua cartella !",
                           Text(kNothingSent) + "copia il file nella cartella C:\\WINPACK\\UPLOAD e ripeti"};
    }
    if (!file.regular()) {
        return FailureText{
            "Il file " + name + " non e' un file normale (e' una directory, una pipe o un dispositivo) !",
            Text(kNothingSent) + "indica un file normale"};
    }
    return std::nullopt;
}

FailureText changed_file(const Text& name, SentFile::Change change) {
    if (change == SentFile::Change::name) {
        return {"Il file " + name + " e' stato spostato o sostituito mentre 7PLUS lo divideva !",
                Text(kNothingSent) + "lascia il file al suo posto e ripeti il lavoro"};
    }
    return {"Il file " + name + " e' cambiato mentre 7PLUS lo divideva !",
            Text(kNothingSent) + "attendi che il file sia completo e ripeti il lavoro"};
}

FailureText encoder_failure(const Text& name, const platform::ProgramOutcome& o, std::uint64_t size) {
    FailureText told;
    // The order matters: an exit code says something only about a program that started and was not
    // ended by a signal. Exit code 0 reaches the last branch because the caller already counts the
    // run as failed.
    if (!o.started) {
        told.what = "7PLUS non si puo' avviare: il file " + name + " non e' stato diviso !";
    } else if (o.signal != 0) {
        told.what = "7PLUS e' stato interrotto (segnale " + std::to_string(o.signal) +
                    ") mentre divideva il file " + name + " !";
    } else if (o.exit_code != 0) {
        told.what = "7PLUS non e' riuscito a dividere il file " + name + " (codice di uscita " +
                    std::to_string(o.exit_code) + ") !";
    } else {
        told.what = "7PLUS non ha prodotto niente per il file " + name + " (codice di uscita 0) !";
    }
    // The general advice, which stands unless a known cause below replaces it whole, prefix
    // included.
    told.advice = Text(kNothingSent) + "controlla 7PLUS e ripeti il lavoro";
    // The system sends this signal when a write would pass the process's file size limit, so the
    // cause is certain.
    if (o.signal == SIGXFSZ) {
        told.advice = "File troppo grande per il limite di dimensione dei file (ulimit -f)";
    } else if (o.signal == 0 && o.started) {
        switch (o.exit_code) {
            // A size of exactly kLargestSendableFile still gets the advice to choose larger parts;
            // one byte more and the file is called too large.
            case 8:
                // No part size helps a file beyond 255 parts of 512 lines.
                told.advice = size > kLargestSendableFile
                                  ? "File troppo grande: 7PLUS divide al massimo " +
                                        std::to_string(kLargestSendableFile) +
                                        " byte (255 parti da 512 righe)"
                                  : "Piu' di 255 parti: scegli una dimensione delle parti piu' grande";
                break;
            case 20:
                told.advice = "Il file e' vuoto: non c'e' niente da spedire";
                break;
            case 1:
                told.advice = "Errore di scrittura: controlla lo spazio libero nella directory di lavoro";
                break;
            case 2:
                // For another name, such as DATA.ZIP, the general advice stays.
                if (platform::DosFs::wildcard_match("*.UPL", name))
                    told.advice = "7PLUS scrive la sua uscita con questo nome: rinomina il file e riprova";
                break;
            default:
                break;
        }
    }
    return told;
}

std::vector<Text> cut_line_problems(const std::vector<CutLine>& lines, int parts) {
    std::vector<Text> out;
    for (const CutLine& c : lines) {
        Text text = "Nella parte " + std::to_string(c.part) + " di " + std::to_string(parts) + " la riga " +
                    std::to_string(c.line) + " comincia con '" + c.start +
                    "', che per la BBS chiude il messaggio";
        switch (c.cause) {
            case CutLine::Cause::file_name:
                text += ": lo fa il nome del file; dai al file un altro nome";
                break;
            // The offset counts from 0 and runs on across the parts at 62 bytes a code line: the
            // file's third code line gives byte 124.
            case CutLine::Cause::file_bytes:
                text += ": lo fanno i byte del file dal byte " + std::to_string(c.offset) +
                        "; ricomprimi il file, per esempio in un nuovo archivio";
                break;
            // The line comes from neither the file's name nor its bytes, so no remedy is added.
            case CutLine::Cause::other:
                break;
        }
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace ulvex::services
