// Watching UxPlay once it runs: one reader per output stream turning lines
// into "uxplay-log" events, and the exit watcher that notices when UxPlay
// ends by itself, clears the receiver and sends "uxplay-exit".
#pragma once

#include "host/app_handle.hpp"
#include "host/receiver_state.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

inline constexpr int kExitWatchIntervalMs = 300;
inline constexpr std::size_t kOutputReadBufferBytes = 8192;

// Starts a detached thread that owns `pipe` until the stream ends.
void start_output_reader(AppHandlePtr app, platform::PipeReader pipe);

// Starts a detached thread that polls the child with `pid` every 300 ms
// while the record of that child is present.
void start_exit_watcher(AppHandlePtr app, ReceiverStatePtr state, int pid);

}  // namespace vistrel::host
