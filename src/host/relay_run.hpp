// One run of a relay that UxPlay feeds over loopback TCP (the video relay,
// the sound relay): the listener's accept loop, the check that only UxPlay
// (or a process it started) may connect, the connections it is reading, and
// how a run is ended. What each connection carries is the relay's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace vistrel::host {

// UxPlay uses one connection at a time; a second covers a reconnection that
// overlaps the end of the first. With the depacketizer's 16 MiB cap on an
// unfinished unit this bounds what one run can hold to 32 MiB.
inline constexpr std::size_t kMaxRelayConnections = 2;

// Shared by the receiver record that owns the run and the relay's threads.
class RelayRun {
 public:
  // Set by whoever ends the run, before the wake-up connection.
  std::atomic<bool> stop{false};
  // The UxPlay child whose connections (its own or its children's) are
  // relayed; 0 until it has been launched.
  std::atomic<int> uxplay_pid{0};

  // A connection thread signs its socket in (false: the run has ended, or it
  // already reads as many connections as it may) and out before closing it.
  bool track(platform::Socket& connection);
  void untrack(platform::Socket& connection);
  // Ends every tracked connection, so each thread stops reading at once.
  void end_connections();

 private:
  std::mutex mutex_;
  std::vector<platform::Socket*> connections_;
  bool ended_ = false;
};

using RelayRunPtr = std::shared_ptr<RelayRun>;

// Serves one accepted connection from UxPlay, on a thread of its own, until
// it ends; it signs the socket in with RelayRun::track first.
using ServeConnection = std::function<void(platform::Socket connection)>;

// Starts the detached accept thread, which owns `listener` from now on and
// hands each connection from UxPlay to `serve` on a new thread; any other
// connection is closed unread. It ends when it finds `run->stop` set after
// an accept returns (see end_relay_run). Throws std::system_error if no thread
// can start.
void start_relay_listener(platform::Socket listener, RelayRunPtr run, ServeConnection serve);

// Ends a run: the flag first, then its connections, then the wake-up
// connection to `port` that makes its blocking accept return. A failed
// connection is ignored (the relay may be gone already).
void end_relay_run(const RelayRunPtr& run, std::uint16_t port);

// A relay whose threads belong to it (the sound relay): the accept thread
// and the connection threads it starts are joined when the relay is
// destroyed, after it has been woken, so none outlives its owner.
class OwnedRelay {
 public:
  // Starts the accept thread of `run` on `listener`, bound to `port`.
  // Throws std::system_error if no thread can start.
  OwnedRelay(RelayRunPtr run, platform::Socket listener, std::uint16_t port, ServeConnection serve);
  ~OwnedRelay();
  OwnedRelay(const OwnedRelay&) = delete;
  OwnedRelay& operator=(const OwnedRelay&) = delete;

  const RelayRunPtr& run() const { return run_; }
  std::uint16_t port() const { return port_; }

 private:
  RelayRunPtr run_;
  std::uint16_t port_;
  std::thread accepting_;
};

}  // namespace vistrel::host
