// The receiver record shared by the commands and the exit watchers: the
// receiver lock and the running receiver it guards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/video_relay.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// Present exactly while a receiver runs.
struct RunningReceiver {
  platform::Child child;
  RelayRunPtr relay;
  std::uint16_t video_port = 0;
  std::optional<std::string> pairing_code;  // the code new devices must enter, when asked for
};

struct ReceiverState {
  std::mutex lock;  // the receiver lock
  std::optional<RunningReceiver> running;
};

using ReceiverStatePtr = std::shared_ptr<ReceiverState>;

}  // namespace vistrel::host
