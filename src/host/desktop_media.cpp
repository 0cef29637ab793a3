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
    if (!playing_.contains(now.receiver)) started_[now.receiver] = ++starts_;
    playing_[now.receiver] = now;
  } else {
    playing_.erase(now.receiver);
    started_.erase(now.receiver);
  }
  const NowPlaying* latest = nullptr;
  for (const auto& [receiver, music] : playing_) {
    if (!latest || started_[receiver] > started_[latest->receiver]) latest = &music;
  }
  controls_->show(latest ? media_track_of(*latest) : std::nullopt);
}

}  // namespace vistrel::host
