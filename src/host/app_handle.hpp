// What host services see of the shell: broadcasting events to the page and
// the frame channels the page hands over. Kept free of any shell library so
// host code and its tests do not depend on the bridge's implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::host {

// One page-created stream of binary messages. Dropping the last reference
// ends the stream, which the page sees as its end-of-stream notice.
class FrameChannel {
 public:
  virtual ~FrameChannel() = default;
  // Hands one message to the page, blocking until it has been written out
  // (so a slow page slows the sender instead of growing a queue). Returns
  // false once the page's side of the channel is gone.
  virtual bool send(std::vector<std::uint8_t>&& message) = 0;
};

// The application handle: safe to use from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Broadcasts `event` with a payload that is already JSON text. Failures are
  // ignored: nobody listening is not an error.
  virtual void emit(std::string_view event, std::string json_payload) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;
using FrameChannelPtr = std::shared_ptr<FrameChannel>;

}  // namespace vistrel::host
