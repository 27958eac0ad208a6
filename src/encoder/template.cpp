// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/template.hpp"

#include <cstdio>
#include <functional>
#include <optional>

#include "encoder/naming.hpp"

namespace ulvex::encoder {

namespace {

constexpr int kEnd = -1;   // end of the data
constexpr int kNone = -2;  // no byte held back

// A byte source that can be read again from the start.
struct Source {
    std::function<int()> get;
    std::function<bool()> restart;
    bool cr_as_lf = false;  // read every CR as LF (files with CR-only line ends)

    int next() {
        int c = get();
        if (cr_as_lf && c == '\r') c = '\n';
        return c;
    }
};

// One line up to LF, CR LF or a lone CR; nothing at the end of the data.
std::optional<std::string> read_line(Source& src, int& pending) {
    std::string line;
    bool any = false;
    for (;;) {
        int c = pending != kNone ? pending : src.next();
        pending = kNone;
        if (c == kEnd) return any ? std::optional<std::string>(line) : std::nullopt;
        any = true;
        if (c == '\n') return line;
        if (c == '\r') {
            const int d = src.next();
            if (d != '\n') pending = d;
            return line;
        }
        line.push_back(static_cast<char>(c));
    }
}

struct Section {
    std::string content;
    bool ended_by_at = false;  // false: ran to the end of the data
};

// Section content: up to the first '@' that directly follows an LF, CRs dropped,
// cut to 254 bytes and an LF when longer than kMaxSection.
Section read_section(Source& src, int& pending, bool first_line_may_end) {
    Section s;
    bool after_lf = first_line_may_end;
    std::size_t length = 0;
    for (;;) {
        int c = pending != kNone ? pending : src.next();
        pending = kNone;
        if (c == kEnd) break;
        if (c == '@' && after_lf) {
            s.ended_by_at = true;
            break;
        }
        after_lf = (c == '\n');
        if (c == '\r') continue;
        ++length;
        if (s.content.size() <= kMaxSection) s.content.push_back(static_cast<char>(c));
    }
    if (length > kMaxSection) {
        s.content.resize(kMaxSection - 1);
        s.content.push_back('\n');
    }
    return s;
}

struct Parsed {
    Template tpl;
    bool complete = false;  // false: the layout the classic encoder fails on
};

Parsed parse(Source& src, bool first_line_may_end_top) {
    Parsed p;
    int pending = kNone;
    const auto line1 = read_line(src, pending);
    if (!line1) return p;
    std::optional<std::string> marker;
    if (ascii_lower(*line1) == "@@top") {
        Section top = read_section(src, pending, first_line_may_end_top);
        p.tpl.top = std::move(top.content);
        if (!top.ended_by_at) return p;
        pending = '@';
        marker = read_line(src, pending);
    } else {
        marker = read_line(src, pending);
        if (!marker) return p;
    }
    p.complete = true;
    if (marker && ascii_lower(*marker) == "@@bottom")
        p.tpl.bottom = read_section(src, pending, false).content;
    return p;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// The whole reading: the plain rules, and where they leave no usable template,
// the same data read as it was meant.
std::optional<Template> read_any(Source& src) {
    Parsed plain = parse(src, false);
    if (plain.complete) return plain.tpl;

    // CR-only line ends: read with CR as the line end.
    if (!src.restart()) return std::nullopt;
    bool has_lf = false, has_cr = false;
    for (int c = src.next(); c != kEnd; c = src.next()) {
        has_lf = has_lf || c == '\n';
        has_cr = has_cr || c == '\r';
    }
    if (!has_lf && has_cr) {
        if (!src.restart()) return std::nullopt;
        src.cr_as_lf = true;
        Parsed p = parse(src, false);
        src.cr_as_lf = false;
        if (p.complete) {
            p.tpl.repaired = true;
            return p.tpl;
        }
    }
    // "@@top" directly followed by "@@bottom": an empty top section.
    if (ascii_lower(first_line(plain.tpl.top)) == "@@bottom") {
        if (!src.restart()) return std::nullopt;
        Parsed p = parse(src, true);
        if (p.complete) {
            p.tpl.repaired = true;
            return p.tpl;
        }
    }
    // A top without a following '@' line (or no sections at all): what was read.
    plain.tpl.bottom.clear();
    plain.tpl.repaired = true;
    return plain.tpl;
}

}  // namespace

Template parse_template(std::string_view bytes) {
    std::size_t pos = 0;
    Source src{[&]() { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos++]) : kEnd; },
               [&]() {
                   pos = 0;
                   return true;
               }};
    return *read_any(src);
}

bool read_template(std::FILE* file, Template& out) {
    const long start = std::ftell(file);
    Source src{[file]() {
                   const int c = std::getc(file);
                   return c == EOF ? kEnd : c;
               },
               [file, start]() {
                   return !std::ferror(file) && std::fseek(file, start < 0 ? 0 : start, SEEK_SET) == 0;
               }};
    auto t = read_any(src);
    if (!t || std::ferror(file)) return false;
    out = std::move(*t);
    return true;
}

std::string expand_top(std::string_view top, const PartContext& ctx, std::string_view line_end) {
    std::string out;
    out.reserve(top.size() + 64);
    auto put = [&](char c) {
        if (c == '\n') {
            out += line_end;
        } else {
            out.push_back(c);
        }
    };
    auto hex2 = [](std::uint64_t v, bool upper) {
        char buf[32];  // at most 16 digits: never cut
        (void)std::snprintf(buf, sizeof buf, upper ? "%02llX" : "%02llx", static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    const std::string_view o = ctx.original;
    const auto dot = o.rfind('.');
    const std::string stem = ascii_lower(dot == std::string_view::npos ? o : o.substr(0, dot));
    const bool single = ctx.parts == 1;

    for (std::size_t i = 0; i < top.size();) {
        const char c = top[i];
        if (c != '%' || i + 1 >= top.size()) {
            put(c);
            ++i;
            continue;
        }
        const char m = top[i + 1];
        switch (m) {
            case 'O':
                out += o;
                break;
            case 'o':
                out += ascii_lower(o);
                break;
            case 'n':
                out += stem + (single ? ".7pl" : ".p" + hex2(ctx.part, false));
                break;
            case 'N':
                out += stem + (single ? ".7PL" : ".P" + hex2(ctx.part, true));
                break;
            case 'p':
                out += std::to_string(ctx.part);
                break;
            case 'P':
                out += hex2(ctx.part, true);
                break;
            case 'q':
                out += std::to_string(ctx.parts);
                break;
            case 'Q':
                out += hex2(ctx.parts, true);
                break;
            case '%':
                out.push_back('%');
                break;
            default:  // an unknown marker stays as it is; an LF here is written raw
                out.push_back('%');
                out.push_back(m);
                break;
        }
        i += 2;
        // The byte after a marker is copied without being taken as a marker.
        if (i < top.size()) put(top[i++]);
    }
    return out;
}

std::string expand_bottom(std::string_view bottom, std::string_view line_end) {
    std::string out;
    for (const char c : bottom) {
        if (c == '\n') {
            out += line_end;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace ulvex::encoder
