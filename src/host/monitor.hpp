// Watching UxPlay once it runs: one reader per output stream turning lines
// into "uxplay-log" events, the exit watcher that notices when UxPlay ends
// by itself and either restarts a crashed one or clears the receiver and
// sends "uxplay-exit", and the end of a run whose video output failed while
// UxPlay kept running.
#pragma once

#include <functional>
#include <string>

#include "host/app_handle.hpp"
#include "host/receiver_state.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

inline constexpr int kExitWatchIntervalMs = 300;
inline constexpr std::size_t kOutputReadBufferBytes = 8192;

// Sends one line of text to the page's log ("uxplay-log"): UxPlay's output,
// the command echo, and the host's own sentences about UxPlay.
void emit_log_line(AppHandle& app, const std::string& text);

// Sees each output line, decoded and trimmed but not marked
// (core::uxplay_line_for_log), after the log has been sent it.
using LineWatcher = std::function<void(const std::string& line)>;

// Starts a detached thread that owns `pipe` until the stream ends.
void start_output_reader(AppHandlePtr app, platform::PipeReader pipe, LineWatcher watcher = {});

// A code of `digits` decimal digits from the system's secure random source,
// every one equally likely.
std::string draw_pairing_code(std::size_t digits);

// UxPlay with `pid` turned a wrong answer to the code away: counted; when
// that calls for a new code, the exit watcher gives UxPlay one (see
// start_exit_watcher).
void note_wrong_code(ReceiverState& state, int pid);

// Starts a detached thread that polls the child with `pid` every 300 ms
// while the record of that child is present. A crash the record's relaunch
// may recover from (core::is_crash, within the restart limit) is logged,
// closes the video and starts UxPlay again on this thread, which then
// watches the new child; any other end clears the record and sends
// "uxplay-exit". When wrong answers called for a new code, it ends UxPlay,
// sends the new code ("pairing-code"), and after the pause starts UxPlay
// again with it.
void start_exit_watcher(AppHandlePtr app, ReceiverStatePtr state, int pid);

// UxPlay with `pid` said its video output failed but keeps running: if it is
// still the running receiver, logs `sentence`, ends it (SIGTERM, then a kill
// after `stop_grace_ms`) and reports the end as the exit watcher would.
void end_failed_run(AppHandle& app, ReceiverState& state, int pid, const std::string& sentence, int stop_grace_ms);

}  // namespace vistrel::host
