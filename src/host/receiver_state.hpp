// The receiver record shared by the commands and the exit watchers: the
// receiver lock and the running receiver it guards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.hpp"

namespace vistrel::host {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Present exactly while a receiver runs.
struct RunningReceiver {
  platform::Child child;
  StopFlag relay_stop;
  std::uint16_t video_port = 0;
};

struct ReceiverState {
  std::mutex lock;  // the receiver lock
  std::optional<RunningReceiver> running;
};

using ReceiverStatePtr = std::shared_ptr<ReceiverState>;

// Tells a video relay to end: the flag first, then the wake-up connection
// that makes its blocking accept return. A failed connection is ignored.
void wake_relay(const StopFlag& flag, std::uint16_t video_port);

}  // namespace vistrel::host
