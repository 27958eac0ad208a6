// SPDX-License-Identifier: GPL-3.0-or-later
// The sound device the tone player drives: a square wave of a given divisor of
// the PC timer's 1193182 Hz, or silence.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace ulvex::platform {

// The sound device: a square wave at 1193182/divisor Hz, or silence.
class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void on(std::uint16_t divisor) = 0;
    virtual void off() = 0;
    // Returns once the device sounds what on() asks for, or is known to stay
    // silent; a device still opening is waited for, at most `limit`. The tone
    // player starts counting a tone's time only after this.
    virtual void wait_ready(std::chrono::milliseconds limit) { (void)limit; }
};

// ALSA's default PCM, opened in a thread of its own from now on; silent at once
// where the machine shows no sound device and no configuration that could lead
// to one.
std::unique_ptr<Speaker> make_default_speaker();
std::unique_ptr<Speaker> make_silent_speaker();

}  // namespace ulvex::platform
