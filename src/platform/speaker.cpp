// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker: a square wave at 1193182/divisor Hz on the default ALSA device,
// generated in a thread of its own, or silence where no device can be opened.
// on() and off() only set the wanted state; they never wait for the device.
#include "platform/speaker.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef ULVEX_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace ulvex::platform {

namespace {

class SilentSpeaker : public Speaker {
public:
    void on(std::uint16_t) override {}
    void off() override {}
};

#ifdef ULVEX_HAVE_ALSA

bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Whether the folder has an entry for which `wanted` holds.
template <class F>
bool any_entry(const char* folder, F wanted) {
    DIR* d = ::opendir(folder);
    if (d == nullptr) return false;
    bool found = false;
    // cppcheck-suppress readdirCalled
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.' && wanted(std::string_view(e->d_name))) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Whether ALSA's default PCM can lead to any sound: a playback device of the
// kernel (/dev/snd/pcmC<card>D<device>p), or a configuration beyond the
// library's own, which may send it elsewhere (a sound server's plugin, a
// user's own devices). Without either, opening it only reads the library's
// configuration files to fail.
bool sound_possible() {
    if (any_entry("/dev/snd", [](std::string_view n) { return n.starts_with("pcmC") && n.ends_with('p'); }))
        return true;
    for (const char* var : {"ALSA_CONFIG_PATH", "ALSA_CONFIG_DIR"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') return true;
    }
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string home_dir = home != nullptr && *home == '/' ? home : "";
    const std::string config_dir =
        config != nullptr && *config == '/' ? config : (home_dir.empty() ? "" : home_dir + "/.config");
    if (exists("/etc/asound.conf") || (!home_dir.empty() && exists(home_dir + "/.asoundrc")) ||
        (!config_dir.empty() && exists(config_dir + "/alsa/asoundrc")))
        return true;
    const auto any = [](std::string_view) { return true; };
    return any_entry("/etc/alsa/conf.d", any) || any_entry("/usr/share/alsa/alsa.conf.d", any);
}

// ALSA reports its troubles on stderr, which is our terminal: keep it quiet.
// NOLINTNEXTLINE(cert-dcl50-cpp): ALSA's handler type is a C variadic function.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaSpeaker : public Speaker {
public:
    AlsaSpeaker() : worker_([this] { run(); }) {}

    ~AlsaSpeaker() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }

    void on(std::uint16_t divisor) override {
        {
            std::lock_guard lock(mutex_);
            divisor_ = divisor;
            sounding_ = true;
        }
        cv_.notify_all();
    }

    void off() override {
        std::lock_guard lock(mutex_);
        sounding_ = false;
    }

    void wait_ready(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return ready_; });
    }

private:
    static constexpr unsigned kRate = 48000;
    static constexpr unsigned kLatencyUs = 10000;
    static constexpr std::int16_t kAmplitude = 6000;
    // After this much silence the stream is stopped until the next tone.
    static constexpr unsigned kIdleFrames = kRate;

    // The device is open and set up, or will never be.
    void announce_ready() {
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        cv_.notify_all();
    }

    void run() {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            announce_ready();
            return;
        }
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                               kLatencyUs) < 0) {
            snd_pcm_close(pcm);
            announce_ready();
            return;
        }
        announce_ready();
        snd_pcm_uframes_t buffer_size = 0, period_size = 0;
        if (snd_pcm_get_params(pcm, &buffer_size, &period_size) < 0 || period_size == 0) period_size = 240;
        std::vector<std::int16_t> chunk(period_size);

        double phase = 0.0;  // position in the wave's period, 0 to 1
        unsigned silent_frames = 0;
        bool running = true;  // the stream is being fed
        for (;;) {
            std::uint16_t divisor;
            bool sounding;
            {
                std::unique_lock lock(mutex_);
                if (!running) {
                    cv_.wait(lock, [&] { return quit_ || sounding_; });
                    if (quit_) break;
                    lock.unlock();
                    snd_pcm_prepare(pcm);
                    lock.lock();
                    running = true;
                    silent_frames = 0;
                }
                if (quit_) break;
                divisor = divisor_;
                sounding = sounding_;
            }

            snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
            if (avail < 0) {
                if (snd_pcm_recover(pcm, static_cast<int>(avail), 1) < 0) break;
                continue;
            }
            if (static_cast<snd_pcm_uframes_t>(avail) < period_size) {
                snd_pcm_wait(pcm, 20);
                continue;
            }

            // A divisor of 0 is the timer's 65536. Frequencies out of hearing (and
            // above what the sample rate can carry) are silence.
            const double freq = 1193182.0 / (divisor == 0 ? 65536.0 : static_cast<double>(divisor));
            const bool audible = sounding && freq < 20000.0;
            const double inc = freq / kRate;
            for (auto& s : chunk) {
                if (audible) {
                    s = phase < 0.5 ? kAmplitude : static_cast<std::int16_t>(-kAmplitude);
                    phase += inc;
                    if (phase >= 1.0) phase -= static_cast<double>(static_cast<long>(phase));
                } else {
                    s = 0;
                }
            }
            if (!sounding) {
                phase = 0.0;
                silent_frames += static_cast<unsigned>(period_size);
            } else {
                silent_frames = 0;
            }

            snd_pcm_sframes_t written = snd_pcm_writei(pcm, chunk.data(), period_size);
            if (written < 0 && written != -EAGAIN) {
                if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) break;
            }
            if (silent_frames >= kIdleFrames) {
                snd_pcm_drop(pcm);
                running = false;
            }
        }
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool quit_ = false;
    bool ready_ = false;  // the device was opened, or could not be
    bool sounding_ = false;
    std::uint16_t divisor_ = 0;
    std::thread worker_;  // last: it starts once the members above exist
};

#endif

}  // namespace

std::unique_ptr<Speaker> make_default_speaker() {
#ifdef ULVEX_HAVE_ALSA
    if (!sound_possible()) return std::make_unique<SilentSpeaker>();
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa); });
    return std::make_unique<AlsaSpeaker>();
#else
    return std::make_unique<SilentSpeaker>();
#endif
}

std::unique_ptr<Speaker> make_silent_speaker() { return std::make_unique<SilentSpeaker>(); }

}  // namespace ulvex::platform
