/*
 * Keeps the last update of each playing receiver and hands the desktop controls the one that
 * started last, or nothing when none plays.
 */
#include "host/desktop_media.hpp"

namespace vistrel::host {

std::optional<platform::MediaTrack> media_track_of(const NowPlaying& now) {
  if (!now.playing) return std::nullopt;
  platform::MediaTrack track;
  track.title = now.facts.title;
  track.artist = now.facts.artist;
  track.album = now.facts.album;
  track.art_file = now.cover_file;
  if (now.progress) {
    track.length = std::chrono::seconds(now.progress->total);
    track.position = std::chrono::seconds(now.progress->elapsed);
    track.position_at = now.progress_at;
  }
  track.volume = now.volume;
  return track;
}

void DesktopMedia::update(const NowPlaying& now) {
  if (!controls_) return;
  std::lock_guard guard(lock_);
  if (now.playing) {
    // An entry already there keeps its start number, so later updates don't reorder receivers. If
    // 1 and 2 start in turn and 1 stops and resumes, it gets 3 and is shown.
    auto [entry, started] = playing_.try_emplace(now.receiver, Playing{starts_ + 1, now});
    if (started) ++starts_;
    entry->second.now = now;
  } else {
    playing_.erase(now.receiver);
  }
  const Playing* latest = nullptr;
  for (const auto& [receiver, playing] : playing_) {
    if (!latest || playing.start > latest->start) latest = &playing;
  }
  // Called under the lock so that concurrent updates reach the controls in order.
  controls_->show(latest ? media_track_of(latest->now) : std::nullopt);
}

}  // namespace vistrel::host
