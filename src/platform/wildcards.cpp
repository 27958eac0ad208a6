// SPDX-License-Identifier: GPL-3.0-or-later
// DOS wildcard matching and the target names of a wildcard rename, on names
// taken apart as base name and extension (8.3 style, without the 8 and 3 limits
// so that longer Linux names are not cut short).
#include <string_view>

#include "platform/dos_fs.hpp"

namespace ulvex::platform {

namespace {

struct NameParts {
    std::string_view base;
    std::string_view ext;
};

// The extension follows the last dot; "." and ".." are all base name.
NameParts split_name(std::string_view name) {
    if (name == "." || name == "..") return {name, {}};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// One component (base name or extension): * matches the rest of the component and
// ends the pattern's component; ? matches one character, or nothing at the end.
bool match_part(std::string_view pattern, std::string_view part) {
    std::size_t j = 0;
    for (const char c : pattern) {
        if (c == '*') return true;
        if (c == '?') {
            if (j < part.size()) ++j;
            continue;
        }
        // Letters match by their capitals, as names are compared everywhere
        // (the accented letters of code page 437 included).
        if (j >= part.size() || DosFs::fold_char(part[j]) != DosFs::fold_char(c)) return false;
        ++j;
    }
    return j == part.size();
}

// One component of a rename target: ? takes the character at its position in the
// old name, * takes the rest of the old component, other characters replace the
// character at their position.
std::string build_part(std::string_view pattern, std::string_view old) {
    std::string out;
    std::size_t j = 0;
    for (const char c : pattern) {
        if (c == '*') {
            if (j < old.size()) out.append(old.substr(j));
            break;
        }
        if (c == '?') {
            if (j < old.size()) out.push_back(old[j]);
        } else {
            out.push_back(c);
        }
        ++j;
    }
    return out;
}

}  // namespace

bool DosFs::wildcard_match(std::string_view pattern, std::string_view name) {
    const NameParts p = split_name(pattern);
    const NameParts n = split_name(name);
    return match_part(p.base, n.base) && match_part(p.ext, n.ext);
}

Text DosFs::rename_target(const Text& target_pattern, const Text& name) {
    const NameParts t = split_name(target_pattern);
    const NameParts n = split_name(name);
    Text result = build_part(t.base, n.base);
    const std::string ext = build_part(t.ext, n.ext);
    if (!ext.empty()) {
        result.push_back('.');
        result += ext;
    }
    return result;
}

}  // namespace ulvex::platform
