// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of the 80x25 text screen that the terminal shows: one code-page-437
// character and one attribute per cell, and the state of the cursor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ulvex::platform {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// The 16 text colours of the PC, by their numbers.
enum class Color : std::uint8_t {
    black,
    blue,
    green,
    cyan,
    red,
    magenta,
    brown,
    light_grey,
    dark_grey,
    light_blue,
    light_green,
    light_cyan,
    light_red,
    light_magenta,
    yellow,
    white,
};

// Attribute byte: bits 0-3 foreground, bits 4-6 background, bit 7 blinking.
constexpr std::uint8_t attribute(Color foreground, Color background = Color::black) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(background) & 0x07) << 4 |
                                     static_cast<unsigned>(foreground));
}

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = attribute(Color::light_grey);
    friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape { overwrite, insert };

struct ScreenImage {
    std::array<Cell, static_cast<std::size_t>(kScreenRows) * kScreenCols> cells{};
    bool cursor_visible = false;
    int cursor_row = 1;  // 1-25
    int cursor_col = 1;  // 1-80
    CursorShape cursor_shape = CursorShape::overwrite;

    Cell& at(int row, int col) { return cells[index(row, col)]; }
    const Cell& at(int row, int col) const { return cells[index(row, col)]; }
    friend bool operator==(const ScreenImage&, const ScreenImage&) = default;

private:
    static std::size_t index(int row, int col) {
        return static_cast<std::size_t>(row - 1) * kScreenCols + static_cast<std::size_t>(col - 1);
    }
};

// Where the picture goes: the terminal, or a test's recorder.
class Display {
public:
    virtual ~Display() = default;
    // Shows the picture; called where the program waits or ends, never per character.
    virtual void present(const ScreenImage& image) = 0;
};

}  // namespace ulvex::platform
