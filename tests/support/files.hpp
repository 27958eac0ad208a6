// SPDX-License-Identifier: GPL-3.0-or-later
// Whole files read and written as bytes, for the tests' scratch folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ulvex::testing_support {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// n bytes of a fixed pattern that runs through every byte value: byte i is
// (7 i + 3) mod 256, the rule of the encoder's golden vectors' inputs.
inline std::string data_of_size(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

}  // namespace ulvex::testing_support
