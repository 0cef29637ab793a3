// The video relay: accepts UxPlay's RTP-over-TCP connections on the video
// port and sends one frame message per H.264 access unit on the frame
// channel; "video-close" when a connection ends. Only UxPlay may feed it:
// a connection whose other end no process of UxPlay's holds is closed
// unread, without a word to the page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/app_handle.hpp"
#include "host/relay_run.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// Whatever else sees the units the relay hands on (the recorder), called on
// the relay's connection threads: each frame message before it goes to the
// page, and the end of each UxPlay connection (the phone's session is over).
class FrameTap {
 public:
  virtual ~FrameTap() = default;
  virtual void on_frame(std::span<const std::uint8_t> message) = 0;
  virtual void on_video_end() = 0;
};
using FrameTapPtr = std::shared_ptr<FrameTap>;

// Starts the relay on `listener` (see start_relay_listener); each UxPlay
// connection's units go to `frames`, and to `tap` first when there is one.
// Throws std::system_error if no thread can start.
void start_video_relay(AppHandlePtr app, platform::Socket listener, FrameChannelPtr frames, RelayRunPtr run,
                       FrameTapPtr tap = nullptr);

}  // namespace vistrel::host
