#include "host/video_relay.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "core/rtp_depacketizer.hpp"

namespace vistrel::host {
namespace {

// Reads as much as the socket has, then hands on every complete record, so
// a burst of small packets costs one read instead of two per packet.
constexpr std::size_t kMinReadSpace = 64 * 1024;

void relay_connection(AppHandlePtr app, platform::Socket connection, FrameChannelPtr frames) {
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
        if (!frames->send(std::move(message))) {
          sending = false;
          break;
        }
      }
      outgoing.clear();
    }
  }
  connection.close();
  app->emit("video-close", "null");
}

void accept_connections(AppHandlePtr app, platform::Socket listener, FrameChannelPtr frames, StopFlag stop) {
  for (;;) {
    auto accepted = listener.accept();
    if (stop->load()) return;  // the wake-up connection (or anything else) is closed unread
    if (!platform::ok(accepted)) {
      // A lasting failure (out of descriptors, say) must not spin a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    try {
      std::thread(relay_connection, app, std::move(std::get<platform::Socket>(accepted)), frames).detach();
    } catch (const std::system_error&) {
      // No thread for this connection: it is closed and the next one is awaited.
    }
  }
}

}  // namespace

void start_video_relay(AppHandlePtr app, platform::Socket listener, FrameChannelPtr frames, StopFlag stop) {
  std::thread(accept_connections, std::move(app), std::move(listener), std::move(frames), std::move(stop)).detach();
}

}  // namespace vistrel::host
