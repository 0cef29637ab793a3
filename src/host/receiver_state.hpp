// The receiver record shared by the commands and the exit watchers: the
// receiver lock, the running receiver it guards, and a start still on its way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/pairing_code.hpp"
#include "core/restart_rules.hpp"
#include "host/relay_run.hpp"
#include "host/video_pipeline.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

struct ReceiverState;
using ReceiverStatePtr = std::shared_ptr<ReceiverState>;

// Starts UxPlay again as the run started it (options, video port; the code
// the run shows now) with
// its output read: the new child, or the text the page shows. Called by the
// exit watcher with the receiver lock held; that thread then watches the new
// child and lives as long as it (a child dies with the thread that started it).
using Relauncher = std::function<Outcome<platform::Child>(const ReceiverStatePtr& state)>;

// One receiver run, present exactly while it runs (also between a crash and
// the restart that follows it): its UxPlay, its relays and the sinks its
// units go to. Nothing in it is global, so runs can exist side by side.
struct RunningReceiver {
  platform::Child child;
  RelayRunPtr relay;
  std::uint16_t video_port = 0;
  UnitFanOutPtr sinks;
  std::optional<std::string> pairing_code;  // the code new devices must enter, when asked for
  Relauncher relaunch;                      // empty: a crash ends the run
  core::RestartLimit restarts;
  // The sound relay, when UxPlay hands over the sound.
  std::unique_ptr<OwnedRelay> sound;
  int stop_grace_ms = 0;
  // Wrong answers to the code; when they call for a new code, the pause
  // before UxPlay takes answers again, for the exit watcher to act on (set
  // until UxPlay runs with the new code).
  core::CodeGuard code_guard;
  std::optional<core::CodeGuard::Clock::duration> new_code_pause;

  // Tells both relays which process is UxPlay: only its connections are
  // read (0 while a restarted one is on its way).
  void owned_by(int pid) const {
    relay->uxplay_pid.store(pid);
    if (sound) sound->run()->uxplay_pid.store(pid);
  }

  // Ends the run's relays (see end_relay_run); the sound relay's threads are
  // waited for.
  void end_relays() {
    end_relay_run(relay, video_port);
    sound.reset();
  }
};

// Work on a thread of its own (a start waiting for UxPlay's answer to -v)
// that another thread can cancel and then wait for, so that nothing it
// started is left behind.
class CancellableWork {
 public:
  void cancel() { cancel_.request_stop(); }
  std::stop_token cancel_token() const { return cancel_.get_token(); }
  bool cancelled() const { return cancel_.stop_requested(); }

  // Called once by the working thread when it is done with everything.
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // Cancels it and returns once the working thread has finished.
  void cancel_and_wait() {
    cancel();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_; });
  }

 private:
  std::stop_source cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
};

struct ReceiverState {
  std::mutex lock;  // the receiver lock
  std::optional<RunningReceiver> running;
  // Present from a start's checks until it has launched UxPlay or failed.
  std::shared_ptr<CancellableWork> starting;
};

}  // namespace vistrel::host
