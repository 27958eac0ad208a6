/*
 * Each command line is run with a fresh Context of its own, so nothing kept there passes to the
 * next line.
 */
#include "platform/interpreter.hpp"

namespace ulvex::platform {

struct Interpreter::Context {};

Interpreter::Interpreter(DosFs& fs, ConsoleIo& console, std::filesystem::path bundled_7plus)
    : fs_(fs), console_(console), bundled_7plus_(std::move(bundled_7plus)) {}

void Interpreter::run(const Text& line) {
    Context ctx;
    run_line(line, ctx);
}

void Interpreter::run_line(const Text&, Context&) {}

}  // namespace ulvex::platform
