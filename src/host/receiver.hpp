// The receiver record and its commands: status, start (validate, learn
// UxPlay's version, open the video port, start the relay, launch UxPlay with
// the video route its version offers, start the monitors) and stop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/contract.hpp"
#include "host/app_handle.hpp"
#include "host/bonjour.hpp"
#include "host/host_paths.hpp"
#include "host/receiver_state.hpp"
#include "host/uxplay_version.hpp"

namespace vistrel::host {

struct ReceiverConfig {
  HostPaths paths;
  BonjourConfig bonjour;
  // How long a stopped UxPlay may take to end after SIGTERM before it is
  // killed: the stop holds the receiver lock (and the UI thread) meanwhile.
  int stop_grace_ms = 3000;
  // How long `uxplay -v` may take before the start gives up on that UxPlay.
  std::chrono::milliseconds version_probe_limit = kVersionProbeLimit;
};

class Receiver {
 public:
  Receiver(AppHandlePtr app, ReceiverConfig config);

  // Cheap: never runs UxPlay. It tells whether UxPlay can ask for a code
  // once its version is known (see learn_uxplay_version).
  core::ReceiverStatus status();
  // Asks UxPlay for its version on a thread of its own, so the status can
  // tell what it can do before the first start; then emits "uxplay-version"
  // (the version as "1.62", or null when UxPlay did not tell).
  void learn_uxplay_version();
  // nullopt on success, else the text the page shows.
  std::optional<std::string> start(const core::StartOptions& options, FrameChannelPtr frames);
  // True if a running receiver was stopped (stop_receiver).
  bool stop();
  // The code new devices must enter for the running receiver, if it asks.
  std::optional<std::string> pairing_code();
  // Empties the register of devices that entered a code; nullopt on success,
  // else the text the page shows. A running UxPlay forgets them at its next start.
  std::optional<std::string> forget_paired_devices();

  const Bonjour& bonjour() const { return bonjour_; }

 private:
  // <data folder>/uxplay.register, its folder created; nullopt without one.
  std::optional<std::filesystem::path> paired_devices_file() const;

  AppHandlePtr app_;
  ReceiverConfig config_;
  Bonjour bonjour_;
  // Shared with the thread that learns the version, which may outlive the receiver.
  std::shared_ptr<UxplayVersionCache> versions_ = std::make_shared<UxplayVersionCache>();
  ReceiverStatePtr state_ = std::make_shared<ReceiverState>();
};

}  // namespace vistrel::host
