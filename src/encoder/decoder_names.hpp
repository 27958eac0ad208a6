// SPDX-License-Identifier: GPL-3.0-or-later
// Names that come with the parts, made fit to be a file's name on this system
// and to be printed: a name from the radio is never trusted as it came.
#pragma once

#include <string>
#include <string_view>

namespace ulvex::encoder {

// A name as the parts carry it, as UTF-8: a name already in valid UTF-8 stays
// as it is; any other is taken as code page 437, the DOS encoding in which
// stations send names ("citt\x85.zip" becomes "città.zip").
std::string name_to_utf8(std::string_view raw);

// A Linux name (UTF-8) as code page 437, the encoding of names in messages:
// every character that the code page holds as its byte, '_' for any other
// (and for bytes that are no UTF-8).
std::string name_to_cp437(std::string_view utf8);

// A name from the parts made safe to create in the output folder: every
// control character, '/' and '\' becomes '_', and so does a leading dot (no
// hidden file, no "." or ".."). Empty when nothing of it is left.
std::string safe_file_name(std::string_view raw);

// Text for a message on a terminal: control characters, bytes that are no
// UTF-8 and '\' written as \xNN (or \\), so that a name can carry no control
// sequence.
std::string printable(std::string_view text);

}  // namespace ulvex::encoder
