// Basic types shared by every layer of Ulvex: texts in code page 437, the print
// separators and the run-time error that every failing operation raises.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace ulvex {

// A text is a byte string in code page 437; its length counts bytes.
using Text = std::string;

// What follows a printed item: nothing, the next 14-column zone, or a line end.
enum class Separator { none, next_zone, end_line };

// A run-time error: the operation that raises it is abandoned and the error is
// dispatched by the program flow (trap, recovery or the untrapped-error report).
class BasicError : public std::exception {
public:
    explicit BasicError(int number);
    int number() const noexcept { return number_; }
    // The place of the failing operation, shown in the untrapped-error report.
    std::uint16_t site() const noexcept { return site_; }
    const char* what() const noexcept override;

private:
    int number_;
    std::uint16_t site_;
    std::string what_;
};

[[noreturn]] void raise_error(int number);

// Thrown by check_interruption and by the line editor's Ctrl-C: the program
// ends with the interruption ("*Interruzione*"). Never handed to the error trap.
struct Interruption {};

// Thrown to end the program normally with an exit status (end_program).
struct ProgramEnd {
    int status = 0;
};

// The program flow names the step it is in; a raised error remembers it so the
// report can say where it happened.
void set_error_site(std::uint16_t site) noexcept;
std::uint16_t error_site() noexcept;

}  // namespace ulvex
