// SPDX-License-Identifier: GPL-3.0-or-later
// The 80x25 PC text screen in today's terminals: the picture is drawn at the
// top left of the terminal with ECMA-48/xterm sequences, the terminal's key
// bytes become PC keys, and the terminal is given back as it was on every way
// out of the program.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ecma48_renderer.hpp"
#include "platform/key_decoder.hpp"
#include "platform/screen_image.hpp"

namespace ulvex::platform {

class Terminal;

// The picture on the terminal; present() of a process whose standard output
// is not a terminal draws nothing. Once a report has been written to the
// terminal as it was, before anything was drawn (bypass()), the picture stays
// off, so that the end does not paint over the report.
class TerminalDisplay : public Display {
public:
    explicit TerminalDisplay(Terminal& terminal) : terminal_(terminal) {}
    void present(const ScreenImage& image) override;
    // Whether a picture was asked for.
    bool used() const { return used_; }
    // Keeps the picture off from now on, unless one was asked for already.
    void bypass() {
        if (!used_) bypassed_ = true;
    }

private:
    Terminal& terminal_;
    bool used_ = false;
    bool bypassed_ = false;
};

// What the key watcher reports; every callback is called on the watcher's own
// thread and must not block.
struct KeyCallbacks {
    using Instant = std::chrono::steady_clock::time_point;
    std::function<void(Key)> on_key;
    // Any key press, with the time the key's first byte arrived; called before on_key.
    std::function<void(Instant)> on_press;
    std::function<void()> on_unrepresentable;  // a typed character code page 437 lacks
    std::function<void()> on_interrupt;        // Ctrl-Break (the terminal's interrupt key)
};

class Terminal {
public:
    // The process's terminal: standard input and output (or the terminal of
    // standard input, see is_tty_out), with signal handlers.
    static Terminal& instance();

    // A terminal on other descriptors (tests: a pseudo-terminal); signal
    // handlers only when asked for.
    Terminal(int in_fd, int out_fd, bool handle_signals);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool is_tty_in() const { return tty_in_; }
    // Whether the picture can be drawn: on standard output, or on the terminal
    // the keys come from when standard output is redirected.
    bool is_tty_out() const { return tty_out_; }
    // Whether the picture goes to the process's standard output (not so with
    // the keys from a terminal and standard output redirected).
    bool draws_on_standard_output() const { return out_fd_ == 1; }

    // The Display that draws on this terminal.
    TerminalDisplay& display() { return display_; }

    // Draws the picture; the first call takes the terminal over (raw mode,
    // signal handlers, clear). Does nothing when the output is not a terminal.
    void present(const ScreenImage& image);

    // Starts the thread that reads the keys (only when the input is a terminal;
    // otherwise it only reports the interrupt key) and puts the input into raw mode.
    // Keys typed while the too-small notice is shown are read and discarded
    // (here and in read_key_blocking); the interrupt key still acts.
    void start_key_watcher(KeyCallbacks callbacks);

    // While an outside command runs: the watcher stops reading the input (it
    // stays in raw mode) and the interrupt key no longer reaches on_interrupt;
    // read_key_blocking() gets the keys instead. Resuming hands keys that were
    // read but not taken to on_key.
    void suspend_key_watcher();
    void resume_key_watcher();

    // What read_key_blocking returns for the interrupt key (Ctrl-C's byte).
    static constexpr int kInterruptKey = keys::ctrl_c.code();

    // Waits for one key and returns its first byte (0 for a key with a scan
    // code); kInterruptKey when the interrupt key was pressed while the watcher was
    // suspended; -1 when the input has ended. With redirected input: the next
    // byte. Use only while the watcher is suspended or not started.
    int read_key_blocking();

    // The end of the program: stops the watcher, puts the cursor at the print
    // position (row 1-25, column 1-81), resets colours and cursor shape, shows
    // the cursor and restores the terminal modes; the picture stays. Only acts
    // when the terminal was taken over; calling it again does nothing.
    void restore(int cursor_row, int cursor_col);

    // True between the first present() (or the watcher's start) and restore().
    bool taken_over() const { return output_taken_ || raw_; }

    // The terminal's size (columns, rows); 0, 0 when it cannot be told.
    std::pair<int, int> size() const;

    // A resize was reported: the next drawing repaints everything (called by
    // the watcher when the window changes; also usable without it).
    void redraw_after_resize();
    // The terminal was someone else's meanwhile (the process was stopped and
    // continued): the whole picture is drawn again, modes and cursor included.
    void redraw_all();

private:
    friend class TerminalDisplay;
    void enter_raw_mode();
    void take_over_output();
    void draw_locked(const ScreenImage& image);
    void update_emergency_bytes(int row, int col);
    void write_all(const std::string& bytes);
    void watcher_loop();
    // How long poll() may wait: until the decoder must give up on an
    // unfinished sequence, or for ever.
    int decoder_timeout() const;
    // After a poll: the decoder's timeout, or the bytes waiting on the input,
    // decoded into `events`; notes the end of the input.
    // `arrived` gets, for each event, when its first byte was read.
    void decode_input(bool timed_out, bool readable, std::vector<KeyEvent>& events,
                      std::vector<KeyCallbacks::Instant>& arrived);
    // Hands decoded keys to the callbacks; while the too-small notice is
    // shown they are dropped.
    void dispatch(const std::vector<KeyEvent>& events, const std::vector<KeyCallbacks::Instant>& arrived);
    bool notice_shown();
    void stop_watcher();
    void wake();

    int in_fd_, out_fd_;
    int control_fd_ = -1;  // the descriptor whose modes are changed
    bool tty_in_ = false, tty_out_ = false;
    bool handle_signals_ = false;
    RenderOptions options_;
    TerminalDisplay display_{*this};

    // Modes at take-over.
    termios saved_{};
    bool raw_ = false;

    // Drawing (under draw_mutex_).
    std::mutex draw_mutex_;
    bool output_taken_ = false;
    bool notice_shown_ = false;
    bool have_image_ = false;
    ScreenImage last_;   // the picture asked for last
    ScreenImage shown_;  // the picture on the terminal (when state_.painted)
    TerminalState state_;
    std::pair<int, int> size_{0, 0};

    // The key watcher.
    std::thread watcher_;
    KeyCallbacks callbacks_;
    int wake_pipe_[2] = {-1, -1};    // signal handlers and the program wake the watcher
    int reader_pipe_[2] = {-1, -1};  // the watcher wakes read_key_blocking
    std::atomic<bool> stop_{false};
    std::mutex watch_mutex_;
    std::condition_variable watch_cv_;
    bool suspended_ = false;      // asked for
    bool watcher_idle_ = false;   // the watcher acknowledged the suspension
    bool command_break_ = false;  // interrupt key while suspended
    bool input_ended_ = false;
    // Decoded by read_key_blocking, not yet taken, with their arrival.
    std::deque<std::pair<Key, KeyCallbacks::Instant>> unread_keys_;
    KeyDecoder decoder_;
    KeyCallbacks::Instant pending_since_{};  // when the decoder's unfinished sequence began
};

}  // namespace ulvex::platform
