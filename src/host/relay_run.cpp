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

// The connection threads of an owned relay: each is joined once it has
// finished, and all of them when the accept loop ends.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(bool owned) : owned_(owned) {}
  ~ConnectionThreads() {
    for (auto& running : threads_) running.thread.join();
  }
  void start(const ServeConnection& serve, platform::Socket connection) {
    if (!owned_) {
      std::thread(serve, std::move(connection)).detach();
      return;
    }
    std::erase_if(threads_, [](Running& running) {
      if (!running.finished->load()) return false;
      running.thread.join();
      return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([serve, finished, connection = std::move(connection)]() mutable {
      serve(std::move(connection));
      finished->store(true);
    });
    threads_.push_back(Running{std::move(thread), std::move(finished)});
  }

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  bool owned_;
  std::vector<Running> threads_;
};

void accept_connections(platform::Socket listener, RelayRunPtr run, ServeConnection serve, bool owned) {
  ConnectionThreads connections(owned);
  for (;;) {
    auto accepted = listener.accept();
    if (run->stop.load()) return;  // the wake-up connection (or anything else) is closed unread
    if (!accepted.ok()) {
      // A lasting failure (out of descriptors, say) must not spin a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    auto& connection = accepted.value();
    if (!from_uxplay(*run, connection)) continue;  // closed unread, and the page hears nothing
    try {
      connections.start(serve, std::move(connection));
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
  std::thread(accept_connections, std::move(listener), std::move(run), std::move(serve), false).detach();
}

OwnedRelay::OwnedRelay(RelayRunPtr run, platform::Socket listener, std::uint16_t port, ServeConnection serve)
    : run_(std::move(run)), port_(port), accepting_(accept_connections, std::move(listener), run_, std::move(serve), true) {}

OwnedRelay::~OwnedRelay() {
  end_relay_run(run_, port_);
  accepting_.join();
}

void end_relay_run(const RelayRunPtr& run, std::uint16_t port) {
  run->stop.store(true);
  run->end_connections();
  auto connection = platform::connect_loopback(port);
  (void)connection;  // closed at once; a refused connection means the relay is gone already
}

}  // namespace vistrel::host
