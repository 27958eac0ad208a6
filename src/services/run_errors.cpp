/*
 * Turns a run-time error number into its Italian text, and builds the report for an error that
 * nothing handled. The report takes its wording from the number's text, then adds the module name
 * and the address as segment and offset. Nothing is kept between calls, and a number without a
 * text of its own gets a general one, so both functions give a usable line for any number.
 */
#include "services/run_errors.hpp"

#include <cstdio>

namespace ulvex::services {

Text error_message(int number) {
    switch (number) {
        case 5:
            return "Chiamata di funzione non valida";
        case 6:
            return "Overflow";
        case 7:
            return "Memoria esaurita";
        case 13:
            return "Mancata corrispondenza dei tipi";
        case 14:
            return "Spazio stringhe esaurito";
        case 24:
            return "Timeout di periferica";
        case 25:
            return "Difetto di periferica";
        case 27:
            return "Carta esaurita";
        case 52:
            return "Nome o numero di file errato";
        case 53:
            return "File non trovato";
        case 54:
            return "Errata modalit\x85 di accesso al file";
        // \x85 is the accented a of code page 437. A hex escape takes in every hex digit that
        // follows, so the space after it is what ends it.
        case 55:
            return "File gi\x85 aperto";
        case 57:
            return "Errore di I/O su periferica";
        case 61:
            return "Disco pieno";
        case 62:
            return "Input oltre la fine del file";
        case 64:
            return "Nome del file errato";
        case 67:
            return "Troppi file";
        case 68:
            return "Periferica non disponibile";
        case 70:
            return "Permesso negato";
        case 71:
            return "Disco non pronto";
        case 72:
            return "Errore di supporto del disco";
        case 75:
            return "Errore di accesso al file/percorso di ricerca";
        case 76:
            return "Percorso di ricerca non trovato";
        default:
            return "Errore non visualizzabile";
    }
}

Text untrapped_report(int number, std::uint16_t site) {
    // Both halves are padded to four hex digits: a `site` of 418 is written as 01A2. snprintf cuts
    // the text to the buffer rather than running past it.
    char address[16];
    (void)std::snprintf(address, sizeof address, "%04X:%04X", kCodeSegment, site);
    Text r = "\r\n";
    r += error_message(number);
    r += " nel ";
    r += "riga ";
    r += "Manca il numero di riga in ";
    r += "modulo ";
    r += kModuleName;
    r += " all'indirizzo ";
    r += address;
    r += "\r\n";
    return r;
}

}  // namespace ulvex::services
