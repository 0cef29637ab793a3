#include "host/sound_relay.hpp"

#include "core/rtp_depacketizer.hpp"
#include "core/uxplay_command.hpp"

namespace vistrel::host {
namespace {

// A packet holds a few milliseconds of sound; one read takes what has come.
constexpr std::size_t kMinReadSpace = 16 * 1024;
// One sample for each channel: a payload is whole frames of these.
constexpr std::size_t kFrameBytes = 2 * core::kSoundChannels;

void relay_sound(RelayRunPtr run, platform::Socket connection, SoundTapPtr tap) {
  if (!run->track(connection)) return;  // closed unread
  core::Rfc4571RecordBuffer records;
  for (;;) {
    auto read = connection.read_some(records.writable(kMinReadSpace));
    if (!read.ok() || read.value() == 0) break;
    records.commit(read.value());
    while (auto packet = records.next_packet()) {
      auto rtp = core::parse_rtp_packet(*packet);
      if (!rtp) continue;
      // A torn sample pair would shift every channel after it.
      auto samples = rtp->payload.first(rtp->payload.size() - rtp->payload.size() % kFrameBytes);
      if (!samples.empty()) tap->on_sound(std::make_shared<const std::vector<std::uint8_t>>(samples.begin(), samples.end()));
    }
  }
  run->untrack(connection);
  connection.close();
}

}  // namespace

void PageSound::on_sound(const core::SharedBytes& samples) { (void)channel_->offer(samples); }

std::unique_ptr<OwnedRelay> start_sound_relay(RelayRunPtr run, platform::Socket listener, std::uint16_t port,
                                              SoundTapPtr tap) {
  return std::make_unique<OwnedRelay>(run, std::move(listener), port,
                                      [run, tap = std::move(tap)](platform::Socket connection) {
                                        relay_sound(run, std::move(connection), tap);
                                      });
}

}  // namespace vistrel::host
