// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/deliveries.hpp"

#include <cstdlib>

#include "services/bbs_session.hpp"

namespace ulvex::app {

namespace {

using Chosen = std::variant<std::shared_ptr<job::Delivery>, Text>;
namespace fs = std::filesystem;

// Both parameters go unused; they are there so that the function fits the pointer type in the
// table.
Chosen winpack(std::string_view, const fs::path&) { return std::make_shared<job::MailSendDelivery>(); }

Chosen fbb_import(std::string_view file, const fs::path& start) {
    if (file.empty()) return Text("manca il file di importazione della BBS dopo 'fbb:'");
    const fs::path path(file);
    // The path is tidied as text only, so the file need not exist: with start /a/b, "../in.txt"
    // becomes /a/in.txt.
    return std::make_shared<job::FbbImportDelivery>(
        (path.is_absolute() ? path : start / path).lexically_normal());
}

Chosen telnet(std::string_view rest, const fs::path&) {
    auto target = services::bbs::parse_target(rest);
    if (auto* why = std::get_if<Text>(&target)) return "consegna 'telnet:" + Text(rest) + "': " + *why;
    // Read only for a telnet delivery whose target has parsed, so a bad timeout cannot refuse the
    // other targets. An unset variable reaches parse_timeout as null.
    auto timeout = services::bbs::parse_timeout(std::getenv("ULVEX_BBS_TIMEOUT"));
    if (auto* why = std::get_if<Text>(&timeout)) return *why;
    return std::make_shared<job::TelnetDelivery>(std::get<services::bbs::Target>(std::move(target)),
                                                 std::get<std::chrono::milliseconds>(timeout));
}

// The targets: the value (the whole of it, or its beginning when the rest
// names the target's place), and what makes the delivery of the rest.
struct Target {
    std::string_view name;
    // When false the whole value must equal the name, so "winpack:x" is unknown.
    bool takes_rest;
    Chosen (*make)(std::string_view rest, const fs::path& start);
};
// The first match wins, so a prefix that also begins a longer name must stand after it.
constexpr Target kTargets[] = {
    {"winpack", false, winpack},
    {"fbb:", true, fbb_import},
    {"telnet:", true, telnet},
};

}  // namespace

Chosen parse_delivery(std::string_view value, const fs::path& start) {
    for (const auto& target : kTargets) {
        const bool named =
            target.takes_rest ? value.substr(0, target.name.size()) == target.name : value == target.name;
        // "fbb:in.txt" hands on "in.txt"; "winpack" is cut at its very end, which substr allows,
        // and hands on an empty rest.
        if (named) return target.make(value.substr(target.name.size()), start);
    }
    return "consegna sconosciuta '" + Text(value) +
           "' (si usa winpack, fbb:FILE oppure telnet:HOST[:PORTA][/APPLICAZIONE])";
}

Chosen choose_delivery(const char* option, const char* environment, const fs::path& start) {
    // Only null means not given: an empty option is still parsed, and refused as unknown, while an
    // empty environment value counts as unset.
    if (option) return parse_delivery(option, start);
    if (environment && *environment) {
        auto chosen = parse_delivery(environment, start);
        if (auto* reason = std::get_if<Text>(&chosen)) return "ULVEX_DELIVER: " + *reason;
        return chosen;
    }
    return std::make_shared<job::MailSendDelivery>();
}

}  // namespace ulvex::app
