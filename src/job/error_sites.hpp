// SPDX-License-Identifier: GPL-3.0-or-later
// The places of the program flow that an untrapped-error report names: each
// step sets its place before it works, and the report shows the place of the
// failing operation as the offset of its address. The values stay as they are,
// so that a report read out by an operator points to the same step.
#pragma once

#include <cstdint>

#include "platform/run_error.hpp"

namespace ulvex::job {

enum class ErrorSite : std::uint16_t {
    // Start-up: the operator's callsign from ulvex.cfg, the splash screen.
    config_open = 0x0110,
    config_read = 0x0114,
    splash_screen = 0x0120,
    splash_tones = 0x0130,
    splash_wait_enter = 0x0140,
    // The main menu and the folder listing.
    menu_screen = 0x0200,
    menu_file_name = 0x0210,
    listing_screen = 0x0220,
    listing_command = 0x0224,
    listing_footer = 0x0228,
    // The split-job dialogue.
    dialogue_questions = 0x0300,
    dialogue_description_check = 0x0310,
    dialogue_summary = 0x0320,
    dialogue_summary_size = 0x0330,
    dialogue_summary_rest = 0x0340,
    dialogue_confirm = 0x0350,
    // Preparing the job and running the encoder.
    job_info_name = 0x0400,
    job_enter_upload = 0x0410,
    job_template = 0x0420,
    job_info_message = 0x0430,
    job_progress_window = 0x0440,
    job_encode_batch = 0x0450,
    job_run_encoder = 0x0460,
    job_delete_batch = 0x0470,
    job_collect_output = 0x0480,
    job_open_output = 0x0490,
    job_encoder_failure = 0x04A0,
    job_file_refused = 0x04B0,
    job_check_parts_fit = 0x04C0,
    // Splitting the encoder output and delivering the messages.
    delivery_split = 0x0500,
    delivery_open_message = 0x0510,
    delivery_write_message = 0x0520,
    delivery_close_messages = 0x0530,
    delivery_check_parts = 0x0538,
    delivery_delete_output = 0x0540,
    delivery_move_messages = 0x0550,
    delivery_leave_upload = 0x0560,
    delivery_failed = 0x0570,
    delivery_parts_damaged = 0x0578,
    // The missing-file recovery.
    recovery_notice = 0x0600,
    recovery_wait_key = 0x0610,
    recovery_clean_up = 0x0620,
    recovery_back_to_menu = 0x0630,
};

// Names the step the program is in: an error raised from now on carries it
// into the report.
inline void set_error_site(ErrorSite site) noexcept {
    ulvex::set_error_site(static_cast<std::uint16_t>(site));
}

}  // namespace ulvex::job
