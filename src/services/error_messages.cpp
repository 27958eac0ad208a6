// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/error_messages.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

namespace ulvex::services {

// Callers put these words in brackets after a sentence of their own, so each reason is a fragment
// without capital or full stop. ENOENT speaks of a folder, which suits callers that create or
// rename an entry inside one. An exhausted quota (EDQUOT) reads as a full disk. A value without a
// case keeps its number: 17 gives "errore 17".
Text system_reason(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "permesso negato";
        case EROFS:
            return "file system di sola lettura";
        case ENOSPC:
        case EDQUOT:
            return "disco pieno";
        case ENOENT:
            return "la cartella non esiste";
        case ENOTDIR:
            return "non e' una cartella";
        case ELOOP:
            return "e' un collegamento";
        case EIO:
            return "errore di lettura o scrittura";
        default:
            return "errore " + std::to_string(err);
    }
}

// The texts are in code page 437, where byte 0x85 is the accented a. The blank after each \x85
// matters: a hex escape runs on through any hex digits, so a letter from a to f directly behind it
// would be taken into the number. Numbers without a case share the default text, so the result is
// never empty.
Text error_message(ErrorNumber number) {
    switch (number) {
        case ErrorNumber::illegal_function_call:
            return "Chiamata di funzione non valida";
        case ErrorNumber::overflow:
            return "Overflow";
        case ErrorNumber::out_of_memory:
            return "Memoria esaurita";
        case ErrorNumber::type_mismatch:
            return "Mancata corrispondenza dei tipi";
        case ErrorNumber::out_of_string_space:
            return "Spazio stringhe esaurito";
        case ErrorNumber::device_timeout:
            return "Timeout di periferica";
        case ErrorNumber::device_fault:
            return "Difetto di periferica";
        case ErrorNumber::out_of_paper:
            return "Carta esaurita";
        case ErrorNumber::bad_file_name_or_number:
            return "Nome o numero di file errato";
        case ErrorNumber::file_not_found:
            return "File non trovato";
        case ErrorNumber::bad_file_mode:
            return "Errata modalit\x85 di accesso al file";
        case ErrorNumber::file_already_open:
            return "File gi\x85 aperto";
        case ErrorNumber::device_io_error:
            return "Errore di I/O su periferica";
        case ErrorNumber::disk_full:
            return "Disco pieno";
        case ErrorNumber::input_past_end:
            return "Input oltre la fine del file";
        case ErrorNumber::bad_file_name:
            return "Nome del file errato";
        case ErrorNumber::too_many_files:
            return "Troppi file";
        case ErrorNumber::device_unavailable:
            return "Periferica non disponibile";
        case ErrorNumber::permission_denied:
            return "Permesso negato";
        case ErrorNumber::disk_not_ready:
            return "Disco non pronto";
        case ErrorNumber::disk_media_error:
            return "Errore di supporto del disco";
        case ErrorNumber::path_file_access_error:
            return "Errore di accesso al file/percorso di ricerca";
        case ErrorNumber::path_not_found:
            return "Percorso di ricerca non trovato";
        default:
            return "Errore non visualizzabile";
    }
}

Text untrapped_report(ErrorNumber number, std::uint16_t site) {
    // Two groups of four hex digits, the colon and the closing NUL take 10 bytes. Both values are
    // 16 bits wide, so %04X cannot give more than four digits: site 0x00B4 is shown as
    // "1A2F:00B4".
    char address[16];
    (void)std::snprintf(address, sizeof address, "%04X:%04X", kCodeSegment, site);
    Text r = "\r\n";
    r += error_message(number);
    r += " nel ";
    r += "riga ";
    r += "Manca il numero di riga in ";
    r += "modulo ";
    // The name is padded with three blanks to eight characters, so four blanks stand before
    // "all'indirizzo" in the finished line.
    r += kModuleName;
    r += " all'indirizzo ";
    r += address;
    r += "\r\n";
    return r;
}

}  // namespace ulvex::services
