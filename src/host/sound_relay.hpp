// The sound relay: accepts UxPlay's RTP-over-TCP connection on the sound
// port (its -artp branch: 16-bit PCM, see core::kSoundRate) and hands each
// packet's samples to its taps: the recorder, and, when several phones
// mirror at once, the page, which plays one of them. Only UxPlay may feed
// it, as with the video relay.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/app_handle.hpp"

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
  // One packet's interleaved big-endian 16-bit samples, as they arrived:
  // copied once out of the relay's buffer and shared by every tap.
  virtual void on_sound(const core::SharedBytes& samples) = 0;
};
using SoundTapPtr = std::shared_ptr<SoundTap>;

// The page's tap: each packet's samples as one message on the page's sound
// channel (nothing but samples: big-endian 16-bit, interleaved, as UxPlay
// sends them). Sound the page is too far behind for is left out: it would
// only come late.
class PageSound final : public SoundTap {
 public:
  explicit PageSound(FrameChannelPtr channel) : channel_(std::move(channel)) {}
  bool wants_sound() const override { return true; }
  void on_sound_route(std::optional<std::string>) override {}
  void on_sound(const core::SharedBytes& samples) override;

 private:
  FrameChannelPtr channel_;
};

// Taps fed together, in order.
class SoundTaps final : public SoundTap {
 public:
  explicit SoundTaps(std::vector<SoundTapPtr> taps) : taps_(std::move(taps)) {}
  bool wants_sound() const override { return true; }
  void on_sound_route(std::optional<std::string> reason) override {
    for (const auto& tap : taps_) tap->on_sound_route(reason);
  }
  void on_sound(const core::SharedBytes& samples) override {
    for (const auto& tap : taps_) tap->on_sound(samples);
  }

 private:
  std::vector<SoundTapPtr> taps_;
};

// Starts the relay of `run` on `listener`, bound to `port`; destroying it
// ends it and waits for its threads. Throws std::system_error if no thread
// can start.
std::unique_ptr<OwnedRelay> start_sound_relay(RelayRunPtr run, platform::Socket listener, std::uint16_t port,
                                              SoundTapPtr tap);

}  // namespace vistrel::host
