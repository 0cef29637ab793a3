// The receiver record and its commands: status, start (validate, learn
// UxPlay's version, then for each receiver of the run, one per phone at
// once: open its video port, start its relays, launch its UxPlay with the
// video route its version offers, start its monitors) and stop.
//
// The commands are meant to run one at a time, in order, off the UI thread.
// A start answers its checks at once and then waits for UxPlay's version on
// the receiver's launch thread, so status and stop keep answering meanwhile;
// a stop cancels such a start and waits until nothing of it is left.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/contract.hpp"
#include "host/app_handle.hpp"
#include "host/bonjour.hpp"
#include "host/host_paths.hpp"
#include "host/music_watch.hpp"
#include "host/receiver_state.hpp"
#include "host/serial_queue.hpp"
#include "host/sound_relay.hpp"
#include "host/uxplay_version.hpp"
#include "host/video_pipeline.hpp"

namespace vistrel::host {

// What takes one receiver's units beside the page (the recorder), and its
// sound where UxPlay can hand it over; either may be empty.
struct ReceiverTaps {
  std::vector<UnitSinkPtr> video_sinks;
  SoundTapPtr sound_tap;
};

struct ReceiverConfig {
  HostPaths paths;
  BonjourConfig bonjour;
  // How long a stopped UxPlay may take to end after SIGTERM before it is
  // killed: the stop holds the receiver lock (and the UI thread) meanwhile.
  int stop_grace_ms = 3000;
  // How long `uxplay -v` may take before the start gives up on that UxPlay.
  std::chrono::milliseconds version_probe_limit = kVersionProbeLimit;
  // What takes each receiver's units and sound beside the page (its
  // recorder): receiver k's at taps[k - 1]; receivers past the end have none.
  std::vector<ReceiverTaps> taps;
  // Hears what each receiver's phone plays beside the page (the bridge's
  // covers, the desktop's media controls), before the page does; called
  // with a receiver's music lock held, so it must only hand the news on.
  std::function<void(const NowPlaying&)> on_now_playing;
};

// The page's channels for a start: receiver k's pictures on frames[k - 1],
// and, when several phones mirror at once, its sound on sounds[k - 1] (none:
// UxPlay plays every phone's sound itself).
struct ReceiverChannels {
  std::vector<FrameChannelPtr> frames;
  std::vector<FrameChannelPtr> sounds;
};

// What a run's receivers are, for the page: their names as advertised, and
// whether the page plays their sound (one phone at a time).
struct RunDescription {
  std::vector<std::string> names;
  bool page_sound = false;
};

class Receiver {
 public:
  Receiver(AppHandlePtr app, ReceiverConfig config);
  // Cancels a start on its way and the version probe, and waits for their
  // threads; a running UxPlay is left to stop() or shut_down().
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Cheap: never runs UxPlay. It tells whether UxPlay can ask for a code
  // once its version is known (see learn_uxplay_version).
  core::ReceiverStatus status();
  // Asks UxPlay for its version on a thread of its own, so the status can
  // tell what it can do before the first start; then emits "uxplay-version"
  // (the version as "1.62", or null when UxPlay did not tell).
  void learn_uxplay_version();
  // Called once when a start is over: done when the receiver runs, else the
  // sentence the page shows. It may run on the start's own thread.
  using StartDone = std::function<void(Outcome<> started)>;
  // Checks the request on the calling thread, then learns UxPlay's version
  // and launches it on the receiver's own launch thread.
  // A start asks for options.phones receivers, with a channel each.
  void start(const core::StartOptions& options, ReceiverChannels channels, StartDone done);
  // The same for one receiver, and both waiting for the answer.
  void start(const core::StartOptions& options, FrameChannelPtr frames, StartDone done);
  Outcome<> start(const core::StartOptions& options, ReceiverChannels channels);
  Outcome<> start(const core::StartOptions& options, FrameChannelPtr frames);
  // True if a running receiver was stopped or a start still on its way was
  // cancelled (stop_receiver). Returns once no process of either is left.
  bool stop();
  // On exit: also ends the probe of learn_uxplay_version, then stops.
  void shut_down();
  // The code new devices must enter for the running receiver, if it asks.
  std::optional<std::string> pairing_code();
  // The running run's receivers; empty while stopped.
  RunDescription run_description();
  // The phone receiver `number` shows now, by its own name, when UxPlay told it.
  std::optional<std::string> phone_name(unsigned number);
  // Empties the register of devices that entered a code; a failure is the
  // sentence the page shows. A running UxPlay forgets them at its next start.
  Outcome<> forget_paired_devices();

  const Bonjour& bonjour() const { return bonjour_; }

 private:
  // Where receiver `number` keeps the devices that entered the code:
  // <data folder>/uxplay.register for the first, uxplay-<number>.register
  // for the others (each UxPlay writes its own), the folder created;
  // nullopt without one.
  std::optional<std::filesystem::path> paired_devices_file(unsigned number) const;
  // The device IDs of receivers 2 to `count`, the same at every start: kept
  // in <data folder>/device-ids, drawn once. Without a data folder, new ones.
  std::vector<std::string> stable_device_ids(unsigned count) const;
  // Cancels a start still on its way and waits until its thread is done;
  // false when there was none.
  bool cancel_start_on_its_way();
  // The rest of a start once UxPlay's version is known, under the receiver
  // lock: each receiver's port, relays and launch, then the record. Each
  // UxPlay's process id in order, or the sentence the page shows.
  Outcome<std::vector<int>> launch_locked(const std::filesystem::path& uxplay, const core::StartOptions& options,
                                          const Outcome<VersionAnswer>& told, const ReceiverChannels& channels);
  // Receiver `number`'s music watch, with its private folder, where this
  // UxPlay writes what a phone plays; nullptr otherwise.
  std::shared_ptr<MusicWatch> start_music_watch(std::optional<core::UxplayVersion> version, unsigned number,
                                                const std::string& log_prefix);
  // The sound relay of a receiver, when its tap wants the sound or the page
  // plays it (`page_sound`), and this UxPlay can hand it over; the tap hears
  // either way what recordings get.
  std::unique_ptr<OwnedRelay> start_sound_if_wanted(std::optional<core::UxplayVersion> version, bool sound_on,
                                                    const SoundTapPtr& tap, const FrameChannelPtr& page_sound);

  AppHandlePtr app_;
  ReceiverConfig config_;
  Bonjour bonjour_;
  // Shared with the thread that learns the version, which may outlive the receiver.
  std::shared_ptr<UxplayVersionCache> versions_ = std::make_shared<UxplayVersionCache>();
  // The probe learn_uxplay_version runs, so that an exit can end it, and
  // its thread.
  std::shared_ptr<CancellableWork> learning_;
  std::thread learner_;
  // Where a start waits for UxPlay's version and launches it. Last, so it
  // ends first: its tasks use everything above.
  SerialQueue launcher_;
  ReceiverStatePtr state_ = std::make_shared<ReceiverState>();
};

}  // namespace vistrel::host
