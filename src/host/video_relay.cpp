#include "host/video_relay.hpp"

#include <algorithm>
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

// UxPlay connects a moment after it is started; its process id is recorded
// right after the start returns. A connection arriving in between waits for it.
constexpr auto kOwnerWait = std::chrono::seconds(2);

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

// Whether the connection comes from UxPlay (or a process it started).
bool from_uxplay(const RelayRun& run, const platform::Socket& connection) {
  const auto deadline = std::chrono::steady_clock::now() + kOwnerWait;
  int pid = run.uxplay_pid.load();
  while (pid == 0 && !run.stop.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid = run.uxplay_pid.load();
  }
  return pid != 0 && connection.peer_held_by(pid);
}

void accept_connections(AppHandlePtr app, platform::Socket listener, FrameChannelPtr frames, RelayRunPtr run,
                        FrameTapPtr tap) {
  for (;;) {
    auto accepted = listener.accept();
    if (run->stop.load()) return;  // the wake-up connection (or anything else) is closed unread
    if (!platform::ok(accepted)) {
      // A lasting failure (out of descriptors, say) must not spin a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    auto& connection = std::get<platform::Socket>(accepted);
    if (!from_uxplay(*run, connection)) continue;  // closed unread, and the page hears nothing
    try {
      std::thread(relay_connection, app, run, std::move(connection), frames, tap).detach();
    } catch (const std::system_error&) {
      // No thread for this connection: it is closed and the next one is awaited.
    }
  }
}

}  // namespace

bool RelayRun::track(platform::Socket& connection) {
  std::lock_guard lock(mutex_);
  if (ended_ || connections_.size() >= kMaxRelayConnections) return false;
  connections_.push_back(&connection);
  return true;
}

void RelayRun::untrack(platform::Socket& connection) {
  std::lock_guard lock(mutex_);
  std::erase(connections_, &connection);
}

void RelayRun::end_connections() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  for (auto* connection : connections_) connection->shutdown_both();
}

void start_video_relay(AppHandlePtr app, platform::Socket listener, FrameChannelPtr frames, RelayRunPtr run,
                       FrameTapPtr tap) {
  std::thread(accept_connections, std::move(app), std::move(listener), std::move(frames), std::move(run),
              std::move(tap))
      .detach();
}

void wake_relay(const RelayRunPtr& run, std::uint16_t video_port) {
  run->stop.store(true);
  run->end_connections();
  auto connection = platform::connect_loopback(video_port);
  (void)connection;  // closed at once; a refused connection means the relay is gone already
}

}  // namespace vistrel::host
