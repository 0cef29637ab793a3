// The video relay: accepts UxPlay's RTP-over-TCP connections on the video
// port and sends one frame message per H.264 access unit on the frame
// channel; "video-close" when a connection ends.
#pragma once

#include "host/app_handle.hpp"
#include "host/receiver_state.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// Starts the detached relay thread, which owns `listener` and its reference
// to `frames` from now on. It ends when it finds `stop` set after a wait
// returns (see wake_relay). Throws std::system_error if no thread can start.
void start_video_relay(AppHandlePtr app, platform::Socket listener, FrameChannelPtr frames, StopFlag stop);

}  // namespace vistrel::host
