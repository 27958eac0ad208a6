// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/bbs_target.hpp"

namespace ulvex::services::bbs {

// Cuts the text from the outside in: the application at the first '/', then the port, then the
// host, so that later checks never see an earlier part. "bbs.test:6301/BBS" gives application
// "BBS", port 6301 and host "bbs.test"; without a port the one set by Target stays.
std::variant<Target, Text> parse_target(std::string_view text) {
    Target t;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        t.application = std::string(text.substr(slash + 1));
        text = text.substr(0, slash);
        if (t.application.empty()) return Text("manca il nome dell'applicazione dopo '/'");
        for (const char c : t.application) {
            // The cast matters where char is signed: a byte of an accented letter would be
            // negative there and be refused as if it were a control character.
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
                return Text("il nome dell'applicazione contiene spazi o caratteri non ammessi");
        }
    }
    std::string_view port;
    // An IPv6 address has colons of its own, so the brackets tell where it ends: "[::1]:6301"
    // gives host "::1" and leaves ":6301" as the rest.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return Text("manca ']' dopo l'indirizzo");
        t.host = std::string(text.substr(1, close - 1));
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return Text("dopo ']' puo' venire solo ':PORTA'");
            port = rest.substr(1);
            if (port.empty()) return Text("manca la porta dopo ':'");
        }
    } else {
        const std::size_t colon = text.find(':');
        t.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty()) return Text("manca la porta dopo ':'");
        }
    }
    if (t.host.empty()) return Text("manca il nome della BBS");
    for (const char c : t.host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return Text("il nome della BBS contiene spazi o caratteri non ammessi");
    }
    if (!port.empty()) {
        long value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return Text("la porta '" + std::string(port) + "' non e' un numero");
            value = value * 10 + (c - '0');
            // Leaving at the first value over the limit keeps a long run of digits from
            // overflowing `value`; "99999999" stops at 99999, which the range check below then
            // refuses.
            if (value > 65535) break;
        }
        if (value < 1 || value > 65535) return Text("la porta deve essere fra 1 e 65535");
        t.port = static_cast<std::uint16_t>(value);
    }
    return t;
}

Text shown_target(const Target& target) {
    // A host with a colon gets its brackets back, so the result can be read by parse_target again.
    // The port is shown even when it is the default.
    const bool v6 = target.host.find(':') != std::string::npos;
    Text out = (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
    if (!target.application.empty()) out += "/" + target.application;
    return out;
}

}  // namespace ulvex::services::bbs
