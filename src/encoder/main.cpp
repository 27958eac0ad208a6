// SPDX-License-Identifier: GPL-3.0-or-later
// ulvex-7plus: the bundled 7PLUS encoder, run by the command interpreter for the
// command word 7PLUS when no other 7PLUS is installed.
#include <iostream>
#include <string>
#include <vector>

#include "encoder/decode_command.hpp"
#include "encoder/encoder.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const int status = ulvex::encoder::is_decode_call(words)
                           ? ulvex::encoder::run_decode(words, std::cout, std::cerr)
                           : ulvex::encoder::run(words, std::cout);
    std::cout.flush();
    return status;
}
