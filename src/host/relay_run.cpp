#include "host/relay_run.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace vistrel::host {
namespace {

// UxPlay connects a moment after it is started; its process id is recorded
// right after the start returns. A connection arriving in between waits for it.
constexpr auto kOwnerWait = std::chrono::seconds(2);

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

void accept_connections(platform::Socket listener, RelayRunPtr run, ServeConnection serve) {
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
      std::thread(serve, std::move(connection)).detach();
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

void start_relay_listener(platform::Socket listener, RelayRunPtr run, ServeConnection serve) {
  std::thread(accept_connections, std::move(listener), std::move(run), std::move(serve)).detach();
}

void wake_relay(const RelayRunPtr& run, std::uint16_t port) {
  run->stop.store(true);
  run->end_connections();
  auto connection = platform::connect_loopback(port);
  (void)connection;  // closed at once; a refused connection means the relay is gone already
}

}  // namespace vistrel::host
