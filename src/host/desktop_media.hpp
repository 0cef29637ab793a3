// What the desktop's media controls show of the phones' music: the phone
// that started playing last among those still playing (one player for the
// whole application, as the desktop lists players per application).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/music_watch.hpp"
#include "platform/media_controls.hpp"

namespace vistrel::host {

// The desktop's track for what a receiver plays (nullopt: nothing plays).
std::optional<platform::MediaTrack> media_track_of(const NowPlaying& now);

class DesktopMedia {
 public:
  // Without controls (none on this system) every update is dropped.
  explicit DesktopMedia(std::unique_ptr<platform::MediaControls> controls) : controls_(std::move(controls)) {}

  void update(const NowPlaying& now);

 private:
  std::unique_ptr<platform::MediaControls> controls_;
  std::mutex lock_;
  // What each receiver plays, with when it started among the others.
  struct Playing {
    unsigned long start = 0;
    NowPlaying now;
  };
  std::map<unsigned, Playing> playing_;
  unsigned long starts_ = 0;
};

}  // namespace vistrel::host
