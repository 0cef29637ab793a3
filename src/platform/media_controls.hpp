// The desktop's media controls (its media widget, `playerctl`, the media
// keys' players): what a phone plays, published the way this system's
// media players publish theirs. On Linux that is MPRIS on the session bus
// (org.mpris.MediaPlayer2.vistrel), present only while something plays.
// Nothing can be controlled from there: the phone decides what plays.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vistrel::platform {

struct MediaTrack {
  std::string title;
  std::string artist;
  std::string album;
  // The cover, a JPEG file this user may read; none without a cover.
  std::optional<std::filesystem::path> art_file;
  // How long the track is and where it was when `position_at` was.
  std::optional<std::chrono::microseconds> length;
  std::optional<std::chrono::microseconds> position;
  std::chrono::steady_clock::time_point position_at{};
  // The phone's volume, 0 to 1.
  std::optional<double> volume;
};

class MediaControls {
 public:
  virtual ~MediaControls() = default;
  // What plays now; nullopt when nothing does (the desktop's player goes).
  // Quick: the work happens on the controls' own thread.
  virtual void show(const std::optional<MediaTrack>& track) = 0;
};

// The desktop's media controls, or nullptr where there are none to use
// (no session bus; a system this build does not publish on).
std::unique_ptr<MediaControls> open_media_controls();

}  // namespace vistrel::platform
