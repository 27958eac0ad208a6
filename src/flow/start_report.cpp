// SPDX-License-Identifier: GPL-3.0-or-later
#include "flow/start_report.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "job/error_sites.hpp"

namespace ulvex::flow {

namespace fs = std::filesystem;

namespace {

// Whether `folder` holds an entry `name` that is a folder, in any letter case,
// as DOS names find it.
bool has_folder(const fs::path& folder, const std::string& name) {
    // With the error_code overloads a folder that is missing or cannot be read ends the loop
    // instead of throwing, and so counts as not holding the name.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        // Only the entry is lowered, so `name` must come in lower case: an entry "UPLOAD" matches
        // "upload". The unsigned char parameter keeps bytes above 127 from reaching tolower as
        // negative values, which it does not allow.
        std::transform(entry.begin(), entry.end(), entry.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A code of its own: in `ec`, one entry that cannot be examined would end the whole
        // search. A plain file with the right name does not count.
        std::error_code kind;
        if (entry == name && fs::is_directory(it->path(), kind)) return true;
    }
    return false;
}

}  // namespace

// The site is looked at first, because an error at ulvex.cfg gets a line whatever its number;
// elsewhere only path_not_found does.
std::optional<std::string> start_directory_line(ErrorNumber number, std::uint16_t site,
                                                const fs::path& start) {
    const std::string in = " in " + start.string();
    const auto config_open = static_cast<std::uint16_t>(job::ErrorSite::config_open);
    const auto config_read = static_cast<std::uint16_t>(job::ErrorSite::config_read);
    if (site == config_open || site == config_read) {
        switch (number) {
            case ErrorNumber::file_not_found:
                return "ulvex: manca ulvex.cfg" + in +
                       ": avvia ulvex nella cartella di partenza, o crea li' ulvex.cfg col tuo nominativo\n";
            case ErrorNumber::input_past_end:
                return "ulvex: ulvex.cfg e' vuoto" + in + ": scrivi il tuo nominativo nella sua prima riga\n";
            default:
                return "ulvex: ulvex.cfg non si puo' leggere" + in +
                       ": deve essere un file leggibile col tuo nominativo\n";
        }
    }
    // The error number does not say which folder was missing, so the folders are looked up on the
    // disk now, after the error.
    if (number != ErrorNumber::path_not_found) return std::nullopt;
    // One line names one folder: with both missing, upload/ is told first and mail/send/ only on a
    // run after upload/ has been made.
    if (!has_folder(start, "upload"))
        return "ulvex: manca la cartella upload/" + in + ": creala e mettici i file da spedire\n";
    if (!has_folder(start, "mail") || !has_folder(start / "mail", "send"))
        return "ulvex: manca la cartella mail/send/" + in + ": creala\n";
    // Both folders are there, so the path that was not found is another one and run() gets no line
    // to keep.
    return std::nullopt;
}

}  // namespace ulvex::flow
