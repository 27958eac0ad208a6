// SPDX-License-Identifier: GPL-3.0-or-later
#include "flow/number_value.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/run_error.hpp"

namespace ulvex::flow {

namespace {

// Turns the number at the start of a text into a double and ignores what follows it. number_value
// drops leading blanks, then sends texts that begin with '&' to the hexadecimal and octal reader
// and the rest to the decimal one. Both move a Cursor over the text and then look at a type mark,
// which can reject the value. No digits give 0; values out of range or unfit for their mark go to
// raise_error.
bool leading_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool inner_blank(char c) { return leading_blank(c) || c == '\r'; }

class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool at_end() const { return i_ >= s_.size(); }
    // The NUL returned at the end matches no digit, sign or mark, so the readers need no separate
    // end test.
    char peek() const { return at_end() ? '\0' : s_[i_]; }
    // Has no bounds check: call it only after peek() has shown a character.
    char next() { return s_[i_++]; }
    void skip_inner_blanks() {
        while (!at_end() && inner_blank(s_[i_])) ++i_;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

int digit_value(char c, int base) {
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    // A digit too large for the base ends the number: "&O18" reads as 1.
    return v < base ? v : -1;
}

// &H and &O numbers, and the type mark directly after them.
double radix_number(Cursor& in, int base) {
    std::uint64_t value = 0;
    for (;;) {
        int d = digit_value(in.peek(), base);
        if (d < 0) break;
        in.next();
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Checked after each digit, so value never exceeds 32 bits before the next multiplication
        // and cannot wrap in 64.
        if (value > 0xFFFFFFFFull) raise_error(ErrorNumber::overflow);
    }
    double result;
    // The size of the value picks the width, not the count of digits: &HFFFF and &H0000FFFF both
    // give -1, while &H10000 gives 65536.
    if (value <= 0xFFFF)
        result = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    else
        result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    switch (in.peek()) {
        case '%':
            if (value > 32767) raise_error(ErrorNumber::type_mismatch);
            break;
        case '&':
            if (value > 2147483647ull) raise_error(ErrorNumber::type_mismatch);
            // The mark asks for the wide reading, undoing the 16-bit sign: &HFFFF& is 65535.
            if (value <= 0xFFFF) result = static_cast<double>(value);
            break;
        default:
            break;
    }
    return result;
}

double decimal_number(Cursor& in) {
    constexpr int kMaxDigits = 19;
    std::string digits;   // significant digits kept
    long long power = 0;  // power of ten of the last kept digit
    bool negative = false;
    bool point = false, exponent = false;
    int fraction_digits = 0;

    in.skip_inner_blanks();
    if (in.peek() == '+' || in.peek() == '-') negative = in.next() == '-';
    for (;;) {
        in.skip_inner_blanks();
        char c = in.peek();
        if (c >= '0' && c <= '9') {
            in.next();
            if (point) ++fraction_digits;
            // Leading zeros are not kept, but after the point they still shift the power: "0.005"
            // becomes digits "5" with power -3.
            if (digits.empty() && c == '0') {
                if (point) --power;
                continue;
            }
            if (static_cast<int>(digits.size()) < kMaxDigits) {
                digits += c;
                if (point) --power;
            } else if (!point) {
                // A digit past the nineteenth is dropped; before the point it still counts as a
                // place, after the point it changes nothing.
                ++power;
            }
        } else if (c == '.' && !point) {
            in.next();
            point = true;
        } else {
            break;
        }
    }
    long long exp_value = 0;
    char e = in.peek();
    if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
        in.next();
        exponent = true;
        in.skip_inner_blanks();
        bool exp_negative = false;
        if (in.peek() == '+' || in.peek() == '-') exp_negative = in.next() == '-';
        for (;;) {
            in.skip_inner_blanks();
            char c = in.peek();
            if (c < '0' || c > '9') break;
            in.next();
            // Further digits are consumed but no longer added, so a very long exponent cannot
            // overflow exp_value.
            if (exp_value < 100000000) exp_value = exp_value * 10 + (c - '0');
        }
        if (exp_negative) exp_value = -exp_value;
    }
    in.skip_inner_blanks();

    double value = 0;
    if (!digits.empty()) {
        // "12.50" becomes "1250e-2". Without a decimal point in the literal, the locale cannot
        // change how strtod reads it.
        std::string literal = digits + "e" + std::to_string(power + exp_value);
        errno = 0;
        value = std::strtod(literal.c_str(), nullptr);
        if (std::isinf(value)) raise_error(ErrorNumber::overflow);
    }
    if (negative) value = -value;

    // A bare point or exponent letter is enough to lose this, so "5.%" is a type mismatch although
    // its value is 5.
    bool whole = !point && !exponent;
    switch (in.peek()) {
        case '%':
            if (!whole || value < -32768 || value > 32767) raise_error(ErrorNumber::type_mismatch);
            break;
        case '&':
            if (!whole || value < -2147483648.0 || value > 2147483647.0)
                raise_error(ErrorNumber::type_mismatch);
            break;
        case '@':
            // Zeros count as fraction digits too: "1.0000@" passes and "1.00000@" does not.
            if (exponent || fraction_digits > 4) raise_error(ErrorNumber::type_mismatch);
            break;
        default:
            break;
    }
    return value;
}

}  // namespace

double number_value(const Text& text) {
    std::string_view s = text;
    // In a long text the leading blanks do not use up the 128 characters that are read; anything
    // beyond those is ignored.
    if (s.size() >= 128) {
        std::size_t i = 0;
        while (i < s.size() && leading_blank(s[i])) ++i;
        s = s.substr(i, 128);
    }
    std::size_t i = 0;
    while (i < s.size() && leading_blank(s[i])) ++i;
    // A carriage return is not dropped here, so one in front of "&H10" leads to the decimal reader
    // and gives 0.
    s.remove_prefix(i);

    if (!s.empty() && s[0] == '&') {
        if (s.size() > 1 && (s[1] == 'H' || s[1] == 'h')) {
            Cursor in(s.substr(2));
            return radix_number(in, 16);
        }
        // '&' without a letter is octal as well: "&17" gives 15.
        std::size_t skip = (s.size() > 1 && (s[1] == 'O' || s[1] == 'o')) ? 2 : 1;
        Cursor in(s.substr(skip));
        return radix_number(in, 8);
    }
    Cursor in(s);
    return decimal_number(in);
}

}  // namespace ulvex::flow
