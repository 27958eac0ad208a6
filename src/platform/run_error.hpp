// SPDX-License-Identifier: GPL-3.0-or-later
// The run-time error that every failing operation of every layer raises: its
// number, the place of the program it happened in, and the two other ways out
// of a running program (the interruption and the normal end).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/text.hpp"

namespace ulvex {

// The numbers of the run-time errors. The message of each is in
// services/error_messages.cpp; the numbers are the ones the operator sees in
// reports and the error trap tells apart.
enum class ErrorNumber : int {
    none = 0,
    illegal_function_call = 5,
    overflow = 6,
    out_of_memory = 7,
    type_mismatch = 13,
    out_of_string_space = 14,
    device_timeout = 24,
    device_fault = 25,
    out_of_paper = 27,
    bad_file_name_or_number = 52,
    file_not_found = 53,
    bad_file_mode = 54,
    file_already_open = 55,
    device_io_error = 57,
    disk_full = 61,
    input_past_end = 62,
    bad_file_name = 64,
    too_many_files = 67,
    device_unavailable = 68,
    permission_denied = 70,
    disk_not_ready = 71,
    disk_media_error = 72,
    path_file_access_error = 75,
    path_not_found = 76,
};

// The number as it is shown.
constexpr int error_code(ErrorNumber number) noexcept { return static_cast<int>(number); }

// A run-time error: the operation that raises it is abandoned and the error is
// dispatched by the program flow (trap, recovery or the untrapped-error report).
class RunError : public std::exception {
public:
    explicit RunError(ErrorNumber number);
    ErrorNumber number() const noexcept { return number_; }
    // The place of the failing operation, shown in the untrapped-error report.
    std::uint16_t site() const noexcept { return site_; }
    const char* what() const noexcept override;

private:
    ErrorNumber number_;
    std::uint16_t site_;
    std::string what_;
};

[[noreturn]] void raise_error(ErrorNumber number);

// Thrown by check_interruption and by the line editor's Ctrl-C: the program
// ends with the interruption ("*Interruzione*"). Never handed to the error trap.
struct Interruption {};

// Thrown to end the program normally with an exit status (end_program).
struct ProgramEnd {
    int status = 0;
};

// The place of the program that the layers above are in, by its number (the
// job names its places in job/error_sites.hpp); a raised error remembers it so
// the report can say where it happened.
void set_error_site(std::uint16_t site) noexcept;

}  // namespace ulvex
