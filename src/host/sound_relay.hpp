// The sound relay: accepts UxPlay's RTP-over-TCP connection on the sound
// port (its -artp branch: 16-bit PCM, see core::kSoundRate) and hands each
// packet's samples to the recorder. Nothing goes to the page. Only UxPlay
// may feed it, as with the video relay.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/relay_run.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// Whatever takes the phone's sound (the recorder). The receiver tells it at
// each start what sound its UxPlay will hand over; on_sound comes from the
// relay's connection thread.
class SoundTap {
 public:
  virtual ~SoundTap() = default;
  // Whether a start should ask UxPlay for the sound at all.
  virtual bool wants_sound() const = 0;
  // At a start: nullopt when the sound comes, else why recordings hold the
  // picture only (the page's sentence).
  virtual void on_sound_route(std::optional<std::string> picture_only_reason) = 0;
  // Interleaved big-endian 16-bit samples, as they arrived.
  virtual void on_sound(std::span<const std::uint8_t> samples) = 0;
};
using SoundTapPtr = std::shared_ptr<SoundTap>;

// Starts the relay of `run` on `listener`, bound to `port`; destroying it
// ends it and waits for its threads. Throws std::system_error if no thread
// can start.
std::unique_ptr<OwnedRelay> start_sound_relay(RelayRunPtr run, platform::Socket listener, std::uint16_t port,
                                              SoundTapPtr tap);

}  // namespace vistrel::host
