// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing the 80x25 PC text screen with ECMA-48/xterm control sequences, with
// no terminal involved: a picture (and what the terminal shows now) in, the
// bytes that make the terminal show it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen_image.hpp"

namespace ulvex::platform {

// The fixed control sequences the renderer sends.
namespace ecma48 {
inline constexpr std::string_view kCsi = "\x1b[";                  // control sequence introducer
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";  // cursor home (CUP), erase display (ED 2)
inline constexpr std::string_view kEraseLine = "\x1b[K";           // erase to the end of the line (EL 0)
inline constexpr std::string_view kEraseBelow = "\x1b[J";          // erase to the end of the screen (ED 0)
inline constexpr std::string_view kResetAttributes = "\x1b[0m";    // SGR 0
inline constexpr std::string_view kShowCursor = "\x1b[?25h";       // DECTCEM set
inline constexpr std::string_view kHideCursor = "\x1b[?25l";       // DECTCEM reset
// Cursor shapes of xterm and its kind (DECSCUSR): steady block for insert,
// steady underline for overwrite, the terminal's own at the end.
inline constexpr std::string_view kXtermBlockCursor = "\x1b[2 q";
inline constexpr std::string_view kXtermUnderlineCursor = "\x1b[4 q";
inline constexpr std::string_view kXtermDefaultCursor = "\x1b[0 q";
// Cursor sizes of the Linux console: lower half, underline, its default.
inline constexpr std::string_view kLinuxHalfCursor = "\x1b[?4c";
inline constexpr std::string_view kLinuxUnderlineCursor = "\x1b[?2c";
inline constexpr std::string_view kLinuxDefaultCursor = "\x1b[?0c";
}  // namespace ecma48

struct RenderOptions {
    // The Linux console: its own cursor sizes (underline, lower half) instead
    // of the xterm cursor styles.
    bool linux_console = false;
    // The terminal erases (ED, EL) with the background colour in effect, as
    // xterm, the Linux console and tmux do: blanks may then be erased instead
    // of written, where that is shorter. Without it an erased cell would show
    // the terminal's own background, so every blank is written.
    bool erase_with_background = false;
};

// What the terminal shows besides the cells, as far as the output sent so far
// tells. A default-constructed state knows nothing: the next drawing is a full
// paint.
struct TerminalState {
    bool painted = false;     // the 80x25 picture is on the terminal
    int attr = -1;            // attribute selected by the last SGR; -1 unknown
    int row = 0, col = 0;     // terminal cursor (1-based); col 81: just behind column 80
    int cursor_visible = -1;  // 0 hidden, 1 shown, -1 unknown
    int cursor_shape = -1;    // the CursorShape set last, -1 unknown
};

// The whole picture: clears the terminal (ED 2, home) and paints every cell
// (with erase_with_background: every cell that the clearing does not leave as
// it must look), then sets the cursor as the image says.
std::string render_full(const ScreenImage& image, TerminalState& state, const RenderOptions& options = {});

// The bytes that turn a terminal showing `before` (with `state`) into one showing
// `after`: only the cells that look different, cheap cursor moves, SGR only where
// the attribute changes, then the cursor. Nothing when nothing changed. Falls back
// to render_full when the state says that the picture is not painted. With
// erase_with_background, blanks at the end of a row are erased (EL), blanks to
// the end of the screen too (ED 0), and a change of most of the screen clears
// it first (ED 2), each where that is shorter; the result is still one piece
// of output.
std::string render_difference(const ScreenImage& before, const ScreenImage& after, TerminalState& state,
                              const RenderOptions& options = {});

// The SGR sequence that selects attribute `attr` when `from` is in effect
// (-1: unknown, a full reset is included). Empty when nothing needs to change.
std::string sgr_sequence(int from, std::uint8_t attr);

// What gives the terminal back at the end: the cursor at (row, col) (column 81
// shows on column 80), colours reset, cursor shape reset to the terminal's
// default, cursor shown.
std::string restore_sequence(int row, int col, const RenderOptions& options = {});

// The end while the too-small notice stands in for the picture: the prompt
// goes below the notice, the modes are given back as restore_sequence does.
std::string restore_after_notice(const RenderOptions& options = {});

// The notice shown instead of the picture while the terminal is too small.
std::string too_small_notice(int cols, int rows);

}  // namespace ulvex::platform
