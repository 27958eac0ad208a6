// SPDX-License-Identifier: GPL-3.0-or-later
// The sound device the tone player drives: a square wave of a given divisor of
// the PC timer's 1193182 Hz, or silence.
#pragma once

#include <cstdint>
#include <memory>

namespace ulvex::platform {

// The sound device: a square wave at 1193182/divisor Hz, or silence.
class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void on(std::uint16_t divisor) = 0;
    virtual void off() = 0;
};

std::unique_ptr<Speaker> make_default_speaker();  // ALSA's default PCM, or silent
std::unique_ptr<Speaker> make_silent_speaker();

}  // namespace ulvex::platform
