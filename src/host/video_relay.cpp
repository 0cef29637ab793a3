#include "host/video_relay.hpp"

#include <vector>

#include "core/rtp_depacketizer.hpp"

namespace vistrel::host {
namespace {

// Reads as much as the socket has, then hands on every complete record, so
// a burst of small packets costs one read instead of two per packet.
constexpr std::size_t kMinReadSpace = 64 * 1024;

void relay_connection(AppHandlePtr app, RelayRunPtr run, platform::Socket connection, FrameChannelPtr frames,
                      FrameTapPtr tap) {
  if (!run->track(connection)) return;  // closed unread
  core::Rfc4571RecordBuffer records;
  core::AccessUnitAssembler assembler;
  std::vector<std::vector<std::uint8_t>> outgoing;
  bool sending = true;
  while (sending) {
    auto read = connection.read_some(records.writable(kMinReadSpace));
    if (!platform::ok(read) || std::get<std::size_t>(read) == 0) break;
    records.commit(std::get<std::size_t>(read));
    while (sending) {
      auto packet = records.next_packet();
      if (!packet) break;
      assembler.push_packet(*packet, outgoing);
      // Sending here, between packet reads, lets a slow page hold back the
      // reading and so, through TCP, UxPlay.
      for (auto& message : outgoing) {
        if (tap) tap->on_frame(message);
        if (!frames->send(std::move(message))) {
          sending = false;
          break;
        }
      }
      outgoing.clear();
    }
  }
  run->untrack(connection);
  connection.close();
  if (tap) tap->on_video_end();
  app->emit("video-close", "null");
}

}  // namespace

void start_video_relay(AppHandlePtr app, platform::Socket listener, FrameChannelPtr frames, RelayRunPtr run,
                       FrameTapPtr tap) {
  start_relay_listener(std::move(listener), run,
                       [app = std::move(app), run, frames = std::move(frames), tap = std::move(tap)](
                           platform::Socket connection) { relay_connection(app, run, std::move(connection), frames, tap); });
}

}  // namespace vistrel::host
