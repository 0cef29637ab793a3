// The video relay: accepts UxPlay's RTP-over-TCP connections on the video
// port and sends one frame message per H.264 access unit on the frame
// channel; "video-close" when a connection ends. Only UxPlay may feed it:
// a connection whose other end no process of UxPlay's holds is closed
// unread, without a word to the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "host/app_handle.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// UxPlay uses one connection at a time; a second covers a reconnection that
// overlaps the end of the first. With the depacketizer's 16 MiB cap on an
// unfinished unit this bounds what one run can hold to 32 MiB.
inline constexpr std::size_t kMaxRelayConnections = 2;

// One run of the relay, shared by the receiver record that owns the run and
// the relay's threads: what ends it, whose connections it takes, and the
// connections it is reading.
class RelayRun {
 public:
  // Set by whoever ends the run, before the wake-up connection.
  std::atomic<bool> stop{false};
  // The UxPlay child whose connections (its own or its children's) are
  // relayed; 0 until it has been launched.
  std::atomic<int> uxplay_pid{0};

  // A connection thread signs its socket in (false: the run has ended, or it
  // already reads as many connections as it may) and out before closing it.
  bool track(platform::Socket& connection);
  void untrack(platform::Socket& connection);
  // Ends every tracked connection, so each thread stops reading at once.
  void end_connections();

 private:
  std::mutex mutex_;
  std::vector<platform::Socket*> connections_;
  bool ended_ = false;
};

using RelayRunPtr = std::shared_ptr<RelayRun>;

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

// Starts the detached relay thread, which owns `listener` and its reference
// to `frames` from now on. It ends when it finds `run->stop` set after a wait
// returns (see wake_relay). `tap` may be empty. Throws std::system_error if
// no thread can start.
void start_video_relay(AppHandlePtr app, platform::Socket listener, FrameChannelPtr frames, RelayRunPtr run,
                       FrameTapPtr tap = nullptr);

// Ends a run: the flag first, then its connections, then the wake-up
// connection that makes its blocking accept return. A failed connection is
// ignored (the relay may be gone already).
void wake_relay(const RelayRunPtr& run, std::uint16_t video_port);

}  // namespace vistrel::host
