#include "host/music_watch.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "host/file_bytes.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {
namespace {

// How often the files are looked at while a phone plays: a new track shows
// within two looks (a file is read once it has held still for one).
constexpr auto kLookInterval = std::chrono::milliseconds(150);

nlohmann::json optional_number(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string cover_path(unsigned receiver, unsigned number) {
  return "/cover?receiver=" + std::to_string(receiver) + "&n=" + std::to_string(number);
}

std::string now_playing_payload(const NowPlaying& now) {
  nlohmann::json payload = {{"receiver", now.receiver}, {"playing", now.playing}};
  if (now.playing) {
    payload["phone"] = now.phone ? nlohmann::json(*now.phone) : nlohmann::json(nullptr);
    payload["title"] = now.facts.title;
    payload["artist"] = now.facts.artist;
    payload["album"] = now.facts.album;
    payload["cover"] = now.cover_number ? nlohmann::json(cover_path(now.receiver, now.cover_number))
                                        : nlohmann::json(nullptr);
    payload["elapsed"] = optional_number(now.progress ? std::optional<double>(now.progress->elapsed) : std::nullopt);
    payload["total"] = optional_number(now.progress ? std::optional<double>(now.progress->total) : std::nullopt);
    payload["volume"] = optional_number(now.volume);
  }
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CoverShelf::update(const NowPlaying& now) {
  std::lock_guard guard(lock_);
  shown_[now.receiver] = {now.cover_number, now.cover};
}

core::SharedBytes CoverShelf::cover(unsigned receiver, unsigned number) const {
  std::lock_guard guard(lock_);
  auto found = shown_.find(receiver);
  return found != shown_.end() && number != 0 && found->second.first == number ? found->second.second : nullptr;
}

std::unique_ptr<MusicWatch> MusicWatch::start(std::filesystem::path folder, unsigned receiver, Listener told,
                                              LogLine log) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return nullptr;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               error);
  std::unique_ptr<MusicWatch> watch(new MusicWatch(std::move(folder), receiver, std::move(told), std::move(log)));
  try {
    watch->watcher_ = std::thread([raw = watch.get()] { raw->watch_files(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return watch;
}

MusicWatch::MusicWatch(std::filesystem::path folder, unsigned receiver, Listener told, LogLine log)
    : folder_(std::move(folder)), told_(std::move(told)), log_(std::move(log)) {
  now_.receiver = receiver;
}

MusicWatch::~MusicWatch() {
  {
    std::lock_guard guard(lock_);
    ending_ = true;
    end_playing();
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void MusicWatch::on_line(std::string_view line) {
  std::lock_guard guard(lock_);
  if (auto screens = core::sound_start_is_screens(line)) {
    // A phone's sound starts; UxPlay has just put placeholders in both files.
    end_playing();
    if (*screens) return;  // mirroring's sound: the picture is what shows
    // The folder may have gone meanwhile (another instance's start cleans up).
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    now_.playing = true;
    track_watch_ = {};
    cover_watch_ = {};
    tell();
    wake_.notify_all();
    return;
  }
  if (core::is_sound_stop_line(line)) {
    end_playing();
    now_.volume.reset();
    return;
  }
  if (auto db = core::phone_volume_db(line)) {
    const double volume = core::volume_fraction(*db);
    if (now_.volume == volume) return;
    now_.volume = volume;
    if (now_.playing) tell();
    return;
  }
  if (auto progress = core::track_progress(line)) {
    if (!now_.playing) return;
    now_.progress_at = std::chrono::steady_clock::now();
    if (now_.progress == progress) return;
    now_.progress = progress;
    tell();
  }
}

void MusicWatch::on_phone_name(std::string name) {
  std::lock_guard guard(lock_);
  now_.phone = std::move(name);
  if (now_.playing) tell();
}

void MusicWatch::on_uxplay_restarted() {
  std::lock_guard guard(lock_);
  end_playing();
  now_.phone.reset();
  now_.volume.reset();
}

void MusicWatch::forget_shown_cover() {
  if (!now_.cover_file) return;
  std::error_code ignored;
  std::filesystem::remove(*now_.cover_file, ignored);
  now_.cover_file.reset();
}

void MusicWatch::end_playing() {
  const bool was_playing = now_.playing;
  now_.playing = false;
  now_.facts = {};
  now_.progress.reset();
  now_.cover_number = 0;
  now_.cover.reset();
  forget_shown_cover();
  if (was_playing) tell();
}

bool MusicWatch::settled(const std::filesystem::path& file, FileWatch& watch) {
  std::error_code error;
  Look look;
  look.size = std::filesystem::file_size(file, error);
  if (!error) look.written = std::filesystem::last_write_time(file, error);
  if (error) return false;
  if (watch.read == look) return false;
  if (watch.settling != look) {
    watch.settling = look;
    return false;
  }
  watch.read = look;
  return true;
}

void MusicWatch::take_track_file() {
  if (!settled(track_file(), track_watch_)) return;
  if (track_watch_.read->size > core::kMostTrackFileBytes) {
    log_("The track's details the phone sent were ignored: they are larger than " +
         std::to_string(core::kMostTrackFileBytes / 1024) + " KB.");
    return;
  }
  auto bytes = read_file_start(track_file(), core::kMostTrackFileBytes);
  auto facts = bytes ? core::track_facts_from_file(as_text(*bytes)) : std::nullopt;
  if (!facts) {
    // Not written through yet: read again at the next look.
    track_watch_.read.reset();
    return;
  }
  if (*facts == now_.facts) return;
  now_.facts = std::move(*facts);
  tell();
}

void MusicWatch::take_cover_file() {
  if (!settled(cover_file(), cover_watch_)) return;
  const std::uintmax_t size = cover_watch_.read->size;
  // A cover too large is refused by its size alone, unread.
  auto bytes = size <= core::kMostCoverBytes ? read_file_start(cover_file(), core::kMostCoverBytes)
                                            : std::vector<std::uint8_t>();
  if (!bytes) {
    cover_watch_.read.reset();
    return;
  }
  if (core::is_placeholder_cover(*bytes)) return;
  if (auto refusal = core::cover_refusal(size, *bytes)) {
    log_("The cover art the phone sent was ignored: " + *refusal + ".");
    return;
  }
  now_.cover = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  ++now_.cover_number;
  if (now_.cover_number == 0) ++now_.cover_number;
  // A new name for each, so that no reader of the last one sees it change.
  forget_shown_cover();
  const auto shown = folder_ / ("shown-" + std::to_string(now_.cover_number) + ".jpg");
  auto written = platform::write_new_file(shown, *now_.cover, true);
  if (written.ok() && written.value()) now_.cover_file = shown;
  tell();
}

void MusicWatch::watch_files() {
  std::unique_lock guard(lock_);
  while (!ending_) {
    if (!now_.playing) {
      wake_.wait(guard, [this] { return ending_ || now_.playing; });
      continue;
    }
    wake_.wait_for(guard, kLookInterval, [this] { return ending_; });
    if (ending_ || !now_.playing) continue;
    take_track_file();
    take_cover_file();
  }
}

}  // namespace vistrel::host
