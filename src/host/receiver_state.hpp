// The receiver record shared by the commands and the exit watchers: the
// receiver lock, the run it guards (its receivers side by side), and a start
// still on its way.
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
#include <vector>

#include "core/pairing_code.hpp"
#include "core/restart_rules.hpp"
#include "host/relay_run.hpp"
#include "host/video_pipeline.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

class MusicWatch;
struct ReceiverState;
using ReceiverStatePtr = std::shared_ptr<ReceiverState>;

// Starts one receiver's UxPlay again as the run started it (options, video
// port; the code the run shows now) with its output read: the new child, or
// the text the page shows. Called by that receiver's exit watcher with the
// receiver lock held; that thread then watches the new child and lives as
// long as it (a child dies with the thread that started it).
using Relauncher = std::function<Outcome<platform::Child>(const ReceiverStatePtr& state)>;

// One receiver of a run, present exactly while the run lasts (also between
// a crash and the restart that follows it): its UxPlay, its relays and the
// sinks its units go to. Nothing in it is global, so receivers can run side
// by side, one phone each.
struct RunningReceiver {
  unsigned number = 1;  // 1, 2, …: its place in the run
  std::string name;     // as advertised ("Vistrel 2")
  platform::Child child;
  RelayRunPtr relay;
  std::uint16_t video_port = 0;
  UnitFanOutPtr sinks;
  Relauncher relaunch;  // empty: a crash ends the run
  core::RestartLimit restarts;
  // The sound relay, when UxPlay hands over the sound, and whether the
  // page plays it (UxPlay then plays none).
  std::unique_ptr<OwnedRelay> sound;
  bool sound_to_page = false;
  // Which of the run's codes its UxPlay checks answers against (see
  // ReceiverRun::code_generation).
  unsigned code_generation = 0;
  // The phone connected now, by its own name, when UxPlay told it.
  std::optional<std::string> phone_name;
  // What its phone plays without mirroring, where UxPlay tells it (shared
  // with its output readers, which hand it UxPlay's lines).
  std::shared_ptr<MusicWatch> music;

  // Tells both relays which process is UxPlay: only its connections are
  // read (0 while a restarted one is on its way).
  void owned_by(int pid) const {
    relay->uxplay_pid.store(pid);
    if (sound) sound->run()->uxplay_pid.store(pid);
  }

  // Ends the receiver's relays (see end_relay_run); the sound relay's
  // threads are waited for.
  void end_relays() {
    end_relay_run(relay, video_port);
    sound.reset();
  }
};

// One run: its receivers (one unless the page asked for several phones at
// once) and what they share, the code above all.
struct ReceiverRun {
  // Each at a fixed address: exit watchers and output readers find theirs
  // by number or process id.
  std::vector<std::unique_ptr<RunningReceiver>> receivers;
  std::optional<std::string> pairing_code;  // the code new devices must enter, when asked for
  int stop_grace_ms = 0;
  // Wrong answers to the code, counted over every receiver. When they call
  // for a new code, the generation goes up, and each receiver's exit watcher
  // ends its UxPlay and starts it with the new code at `code_resume_at`.
  core::CodeGuard code_guard;
  unsigned code_generation = 0;
  core::CodeGuard::Clock::time_point code_resume_at{};

  bool several() const { return receivers.size() > 1; }
  RunningReceiver* receiver(unsigned number) const {
    return number >= 1 && number <= receivers.size() ? receivers[number - 1].get() : nullptr;
  }
  RunningReceiver* receiver_with_pid(int pid) const {
    for (const auto& receiver : receivers) {
      if (receiver->child.pid() == pid) return receiver.get();
    }
    return nullptr;
  }
  // Ends every receiver: its UxPlay (SIGTERM, then a kill after the grace),
  // then its relays.
  void end_all() {
    for (const auto& receiver : receivers) {
      (void)receiver->child.terminate_and_wait(stop_grace_ms);
      receiver->end_relays();
    }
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
  std::optional<ReceiverRun> running;
  // Present from a start's checks until it has launched UxPlay or failed.
  std::shared_ptr<CancellableWork> starting;
};

}  // namespace vistrel::host
