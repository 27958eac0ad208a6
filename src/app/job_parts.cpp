// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/job_parts.hpp"

#include <utility>

namespace ulvex::app {

// Builds one set of DOS names that the channels, the files and the interpreter share; command
// lines pass from the runner to the interpreter through lambdas that hold this, so the object must
// stay where it was built.
JobParts::JobParts(const std::filesystem::path& start, std::filesystem::path encoder,
                   std::function<const char*(const char*)> getenv)
    : dos(start, std::move(getenv)),
      channels(dos),
      files(dos),
      interpreter_(dos, console_, std::move(encoder)),
      commands([this](const Text& line) { interpreter_.run(line); }, {}, {},
               [this] { return interpreter_.last_program(); }) {}

job::Tools JobParts::tools(std::function<services::ClockReading()> clock) {
    return job::Tools{
        channels, files, commands, std::move(clock), files.current_dir(), files.current_dos_path()};
}

}  // namespace ulvex::app
