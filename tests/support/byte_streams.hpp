// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's input read from a string in memory, and its output kept in one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "encoder/encoder.hpp"

namespace ulvex::testing_support {

// Reads the string it was given, which must outlive it.
class StringSource : public encoder::ByteSource {
public:
    explicit StringSource(const std::string& s) : s_(s) {}
    std::size_t read(char* buf, std::size_t n) override {
        const std::size_t k = std::min(n, s_.size() - pos_);
        std::copy_n(s_.data() + pos_, k, buf);
        pos_ += k;
        return k;
    }

private:
    const std::string& s_;
    std::size_t pos_ = 0;
};

// Keeps every byte written, in order, in `s`.
class StringSink : public encoder::ByteSink {
public:
    void write(const char* data, std::size_t n) override { s.append(data, n); }
    std::string s;
};

}  // namespace ulvex::testing_support
