// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/naming.hpp"

#include <cstdio>
#include <cstring>

namespace ulvex::encoder {

namespace {

// Splits at the last dot: stem and extension (with its dot; empty without a dot).
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    // The last dot decides, so "a.tar.gz" splits into "a.tar" and ".gz". A name whose only dot
    // comes first has an empty stem, which later leaves dest empty.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// Lower case, and '_' for every byte a DOS name cannot hold.
std::string dos_characters(std::string_view s) {
    static constexpr char kForbidden[] = " <>=,';:*?&[]{}|^()/.\\\"~+@";
    std::string out = ascii_lower(s);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E || std::strchr(kForbidden, c) != nullptr) c = '_';
    }
    return out;
}

}  // namespace

std::string last_component(std::string_view file) {
    const auto sep = file.find_last_of("\\/");
    return std::string(sep == std::string_view::npos ? file : file.substr(sep + 1));
}

Names make_names(std::string_view base) {
    Names n;
    n.base = std::string(base);
    const auto [stem, ext] = split_extension(base);

    if (base.size() <= kMaxOriginalName) {
        n.original = n.base;
    } else if (!ext.empty()) {
        // The extension's 4 bytes include its dot, so with 56 of stem they fill the 60 allowed. A
        // short stem with a long extension ends up well below that, as neither part takes over the
        // other's room.
        n.original = std::string(stem.substr(0, 56)) + std::string(ext.substr(0, 4));
        n.truncated = true;
    } else {
        n.original = std::string(base.substr(0, kMaxOriginalName));
        n.truncated = true;
    }

    // "Holiday.Photos.jpeg" gives dest "holiday_" and hdr "HOLIDAY_.JPE": the inner dot belongs to
    // the stem and turns into '_'.
    n.dest = dos_characters(stem).substr(0, 8);
    // The dot is dropped first, as dos_characters would turn it into '_'. A name ending in a dot
    // leaves ext3 empty, and hdr then gets no dot.
    const std::string ext3 = ext.empty() ? std::string() : dos_characters(ext.substr(1)).substr(0, 3);
    n.dest_upper = ascii_upper(n.dest);
    n.hdr = n.dest_upper;
    if (!ext3.empty()) {
        n.hdr += '.';
        n.hdr += ascii_upper(ext3);
    }
    return n;
}

std::string output_name(const Names& names) { return names.dest + ".upl"; }

std::string part_file_name(const Names& names, std::uint64_t part, std::uint64_t parts) {
    if (parts == 1) return names.dest + ".7pl";
    // Two digits are the least, not the most: part 10 gives ".p0a", part 256 would give ".p100".
    char buf[32];  // ".p" and at most 16 digits: never cut
    (void)std::snprintf(buf, sizeof buf, ".p%02llx", static_cast<unsigned long long>(part));
    return names.dest + buf;
}

}  // namespace ulvex::encoder
