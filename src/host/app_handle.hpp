// What host services see of the shell: broadcasting events to the page and
// the frame channels the page hands over. Kept free of any shell library so
// host code and its tests do not depend on the bridge's implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/access_unit.hpp"

namespace vistrel::host {

// What the messages waiting to be written to one page may hold: past it the
// page is not keeping up, and the sender decides what to leave out.
inline constexpr std::size_t kFrameChannelQueueBytes = 4u << 20;

enum class ChannelOffer {
  queued,  // it will be written after the messages before it
  full,    // the page is behind (kFrameChannelQueueBytes wait): not queued
  gone,    // the page's side has gone: nothing more is written
};

// One page-created stream of binary messages, written in the order given.
// Dropping the last reference ends the stream once what is queued has been
// written, which the page sees as its end-of-stream notice.
class FrameChannel {
 public:
  virtual ~FrameChannel() = default;
  // Queues one message without waiting for it to be written; the bytes are
  // shared, not copied. A message larger than the bound is taken whenever
  // nothing waits.
  virtual ChannelOffer offer(core::SharedBytes message) = 0;
  // The same for senders that leave nothing out (the bridge's own checks):
  // waits for room instead of refusing. false once the page's side is gone.
  virtual bool send(core::SharedBytes message) = 0;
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
