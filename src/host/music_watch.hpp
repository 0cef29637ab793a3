// A receiver's music: the private folder UxPlay writes a track's text (-md)
// and cover (-ca) to, the watch on those two files while a phone plays,
// and what the page and the desktop are told about what it plays. One per
// receiver, for the run's life. UxPlay's lines only say that something
// happened (a phone's sound started or stopped) or give numbers (progress,
// volume); the words and the picture are read from the files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/access_unit.hpp"
#include "core/now_playing.hpp"

namespace vistrel::host {

// What a receiver's phone plays, as the page (`now-playing`) and the
// desktop are told it.
struct NowPlaying {
  unsigned receiver = 1;
  bool playing = false;
  std::optional<std::string> phone;
  core::TrackFacts facts;
  // 0 while there is no cover; a new number for each new one.
  unsigned cover_number = 0;
  core::SharedBytes cover;  // its JPEG
  // The same in a file of the run's own, for the desktop to show.
  std::optional<std::filesystem::path> cover_file;
  std::optional<core::TrackProgress> progress;
  // When the progress was read, for whoever tells the position later.
  std::chrono::steady_clock::time_point progress_at{};
  // The phone's volume slider, 0 to 1.
  std::optional<double> volume;
};

// The `now-playing` event's payload: {"receiver":N,"playing":false}, or with
// playing true also "phone", "title", "artist", "album", "cover" (the
// bridge's path for it, or null), "elapsed", "total" (seconds, or null) and
// "volume" (0 to 1, or null).
std::string now_playing_payload(const NowPlaying& now);

// The bridge's path for receiver `receiver`'s cover number `number`.
std::string cover_path(unsigned receiver, unsigned number);

// The cover each receiver shows now, kept apart from the receiver lock
// (which a stop holds for seconds) for the bridge to serve at once.
class CoverShelf {
 public:
  void update(const NowPlaying& now);
  // Receiver `receiver`'s cover numbered `number`, while it is the one shown.
  core::SharedBytes cover(unsigned receiver, unsigned number) const;

 private:
  mutable std::mutex lock_;
  std::map<unsigned, std::pair<unsigned, core::SharedBytes>> shown_;
};

class MusicWatch {
 public:
  using Listener = std::function<void(const NowPlaying&)>;
  using LogLine = std::function<void(const std::string&)>;

  // Watches for receiver `receiver` in `folder` (made now, for this user
  // only). `told` hears every change and `log` gets one line per cover or
  // track refused; both are called with the watch's lock held, so they must
  // only hand the news on. nullptr when the folder cannot be made.
  static std::unique_ptr<MusicWatch> start(std::filesystem::path folder, unsigned receiver, Listener told,
                                           LogLine log);
  ~MusicWatch();
  MusicWatch(const MusicWatch&) = delete;
  MusicWatch& operator=(const MusicWatch&) = delete;

  // Where UxPlay writes the track's text and the cover.
  std::filesystem::path track_file() const { return folder_ / "track.txt"; }
  std::filesystem::path cover_file() const { return folder_ / "cover.jpg"; }

  // Each of UxPlay's lines (each redrawn part of one on its own).
  void on_line(std::string_view line);
  void on_phone_name(std::string name);
  // UxPlay was started again: whatever played has ended.
  void on_uxplay_restarted();

 private:
  MusicWatch(std::filesystem::path folder, unsigned receiver, Listener told, LogLine log);

  // A file as last looked at: its size and time of writing.
  struct Look {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const Look&) const = default;
  };
  struct FileWatch {
    std::optional<Look> read;     // what was last taken in
    std::optional<Look> settling;  // seen once, taken in when seen the same again
  };

  void watch_files();
  // Whether `file` has changed and held still for one look since: then it is to be read.
  static bool settled(const std::filesystem::path& file, FileWatch& watch);
  void take_track_file();
  void take_cover_file();
  void end_playing();
  void forget_shown_cover();
  void tell() { told_(now_); }

  const std::filesystem::path folder_;
  const Listener told_;
  const LogLine log_;

  std::mutex lock_;
  std::condition_variable wake_;
  bool ending_ = false;
  NowPlaying now_;
  FileWatch track_watch_;
  FileWatch cover_watch_;
  std::thread watcher_;
};

}  // namespace vistrel::host
