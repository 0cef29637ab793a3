// Watching each receiver's UxPlay once it runs: one reader per output
// stream turning lines into "uxplay-log" events, the exit watcher that
// notices when UxPlay ends by itself and either restarts a crashed one alone
// or ends the run and sends "uxplay-exit", the wrong answers to the code and
// the phones' names that UxPlay reports, and the end of a run whose video
// output failed while UxPlay kept running.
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

// Starts a detached thread that owns `pipe` until the stream ends. Each
// line is logged as core::receiver_log_line with `log_prefix` (the
// receiver's name when several run, else empty).
void start_output_reader(AppHandlePtr app, platform::PipeReader pipe, LineWatcher watcher = {},
                         std::string log_prefix = {});

// The host's line about `receiver`, named when several run (see
// core::receiver_log_line).
void log_about(AppHandle& app, const ReceiverRun& run, const RunningReceiver& receiver, const std::string& text);

// The payload of "video-close" for receiver `number`: null in a run of
// one, else its number.
std::string video_close_payload(bool several, unsigned number);

// A code of `digits` decimal digits from the system's secure random source,
// every one equally likely.
std::string draw_pairing_code(std::size_t digits);

// UxPlay with `pid` turned a wrong answer to the code away: counted over
// the run's receivers; when that calls for a new code, it is drawn and sent
// at once ("pairing-code"), and each receiver's exit watcher gives its
// UxPlay the new code (see start_exit_watcher).
void note_wrong_code(AppHandle& app, ReceiverState& state, int pid);

// UxPlay with `pid` said a phone asks to connect, by `name`: kept with its
// receiver, and the page hears it ("phone-connected": receiver, name).
void note_phone_name(AppHandle& app, ReceiverState& state, int pid, const std::string& name);

// Starts a detached thread that polls receiver `number`'s child with `pid`
// every 300 ms while the record of that child is present. A crash the
// receiver's relaunch may recover from (core::is_crash, within the restart
// limit) is logged, closes that receiver's video and starts its UxPlay again
// on this thread, which then watches the new child; the other receivers go
// on. Any other end ends every receiver, clears the record and sends
// "uxplay-exit". When the run has a new code, it ends UxPlay and after the
// run's pause starts it again with the code.
void start_exit_watcher(AppHandlePtr app, ReceiverStatePtr state, unsigned number, int pid);

// UxPlay with `pid` said its video output failed but keeps running: if it is
// still one of the run's, logs `sentence`, ends it (SIGTERM, then a kill
// after `stop_grace_ms`) and ends the run as the exit watcher would.
void end_failed_run(AppHandle& app, ReceiverState& state, int pid, const std::string& sentence, int stop_grace_ms);

}  // namespace vistrel::host
