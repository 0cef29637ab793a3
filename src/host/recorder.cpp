#include "host/recorder.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/h264_units.hpp"
#include "core/rtp_depacketizer.hpp"
#include "core/user_files.hpp"
#include "host/conventions.hpp"
#include "host/mp4_writer.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {
namespace {

// Enough for a recording every second of a long day; past it something is wrong.
constexpr int kMaxAttempts = 1000;
// A file lasts at least this long before a new picture size starts the next.
constexpr std::chrono::seconds kShortestFile{1};

using Clock = std::chrono::steady_clock;

// The one sentence of a recording that could not start or go on.
std::string could_not_record(std::string_view why, const std::optional<std::filesystem::path>& folder = {}) {
  return core::user_file_failure("Could not record", why,
                                 folder ? std::optional<std::string_view>(path_text(*folder)) : std::nullopt);
}

bool is_key(const std::vector<std::uint8_t>& message) { return (message[0] & core::kFrameFlagKey) != 0; }

std::span<const std::uint8_t> access_unit(const std::vector<std::uint8_t>& message) {
  return std::span<const std::uint8_t>(message).subspan(core::kFrameHeaderBytes);
}

// A new file in `folder` under the first free name for the time `local`.
Outcome<std::pair<std::filesystem::path, platform::OutputFile>> create_recording_file(
    const std::filesystem::path& folder, const std::tm& local, const std::string& label) {
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::filesystem::path file = folder / path_from_text(core::recording_file_name(local, attempt, label));
    auto created = platform::create_new_file(file);
    if (!created) return created.failure();
    if (auto& opened = created.value()) return std::pair(file, std::move(*opened));
  }
  return Failure{"every name for this second is taken"};
}

}  // namespace

struct Recorder::Recording {
  // Guarded by the recorder's mutex.
  std::deque<Unit> queue;
  std::size_t queued_bytes = 0;
  bool started_at_key = false;  // nothing is queued before the first key frame
  std::optional<std::string> picture_only;  // why the files have no sound track
  std::optional<std::string> end_reason;
  std::optional<std::string> error;  // set by the relay: the queue outgrew its bound
  bool done = false;
  std::condition_variable wake;

  // Its files' label (the phone's name, when several mirror) and receiver.
  std::string label;
  std::optional<unsigned> receiver;

  // The writer thread's own.
  std::filesystem::path folder;
  std::filesystem::path first_file;
  std::optional<platform::OutputFile> first_output;
  std::vector<std::string> files;
  std::optional<Clock::time_point> first_arrival;
  Clock::time_point last_arrival;
};

std::string encode_recording_summary(const RecordingSummary& summary) {
  nlohmann::json json = {{"files", summary.files},
                         {"folder", summary.folder},
                         {"reason", summary.reason},
                         {"seconds", summary.seconds}};
  if (summary.error) json["error"] = *summary.error;
  if (summary.picture_only) json["picture_only"] = *summary.picture_only;
  if (summary.receiver) json["receiver"] = *summary.receiver;
  return json.dump();
}

RecorderConfig default_recorder_config() {
  RecorderConfig config;
  config.folder = platform::videos_dir;
  config.local_time = platform::local_time_now;
  return config;
}

Recorder::Recorder(AppHandlePtr app, RecorderConfig config) : app_(std::move(app)), config_(std::move(config)) {}

Recorder::~Recorder() {
  stop_recording("closed");
  std::lock_guard control(control_);
  if (writer_.joinable()) writer_.join();
}

bool Recorder::available() const { return mp4_writer_available(); }

bool Recorder::push(const core::AccessUnit& unit) {
  // A build that cannot record keeps nothing.
  if (!available() || unit.annexb().empty()) return true;
  const Clock::time_point now = config_.now();
  std::lock_guard lock(mutex_);
  keep_locked(Unit{unit.message(), now, false}, unit.key());
  return true;
}

bool Recorder::wants_sound() const { return available(); }

void Recorder::on_sound_route(std::optional<std::string> picture_only_reason) {
  std::lock_guard lock(mutex_);
  picture_only_ = std::move(picture_only_reason);
}

void Recorder::on_sound(const core::SharedBytes& samples) {
  if (!available() || samples->empty()) return;
  const Clock::time_point now = config_.now();
  std::lock_guard lock(mutex_);
  keep_locked(Unit{samples, now, true}, false);
}

void Recorder::keep_locked(Unit unit, bool key) {
  const std::size_t size = unit.message->size();
  // The cache always starts at a key frame; one that grows past its bound
  // waits for the next.
  if (key) {
    since_key_.clear();
    since_key_bytes_ = 0;
  }
  if (key || !since_key_.empty()) {
    since_key_.push_back(unit);
    since_key_bytes_ += size;
    if (since_key_bytes_ > config_.max_buffered_bytes) {
      // A screen that stands still sends no pictures for minutes while the
      // sound goes on: the sound goes first, so that R still starts at once
      // with the key frame (its sound then from R on).
      std::erase_if(since_key_, [](const Unit& kept) { return kept.sound; });
      since_key_bytes_ = 0;
      for (const Unit& kept : since_key_) since_key_bytes_ += kept.message->size();
    }
    if (since_key_bytes_ > config_.max_buffered_bytes) {
      since_key_.clear();
      since_key_bytes_ = 0;
    }
  }
  auto recording = recording_;
  if (!recording || recording->end_reason) return;
  if (!recording->started_at_key && !key) return;
  recording->started_at_key = true;
  recording->queue.push_back(std::move(unit));
  recording->queued_bytes += size;
  if (recording->queued_bytes > config_.max_buffered_bytes) {
    recording->error = "the disk did not keep up with the pictures";
    recording->end_reason = "failed";
  }
  recording->wake.notify_all();
}

void Recorder::end() {
  {
    std::lock_guard lock(mutex_);
    since_key_.clear();
    since_key_bytes_ = 0;
  }
  stop_recording("session-ended");
}

Outcome<std::filesystem::path> Recorder::start_recording(std::optional<std::string> phone_name,
                                                         std::optional<unsigned> receiver) {
  std::lock_guard control(control_);
  if (!available()) return Failure{"This build of Vistrel cannot record."};
  {
    std::lock_guard lock(mutex_);
    if (recording_) return Failure{"A recording is already running."};
  }
  auto folder = config_.folder ? config_.folder() : std::nullopt;
  if (!folder) return Failure{could_not_record("this user has no Videos folder")};
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return Failure{could_not_record(error.message(), folder)};
  const std::string label = phone_name ? core::file_name_label(*phone_name) : std::string();
  auto created = create_recording_file(*folder, config_.local_time(), label);
  if (!created) return Failure{could_not_record(created.reason(), folder)};
  auto& [file, output] = created.value();

  auto recording = std::make_shared<Recording>();
  recording->folder = *folder;
  recording->label = label;
  recording->receiver = receiver;
  recording->first_file = file;
  recording->first_output = std::move(output);
  {
    std::lock_guard lock(mutex_);
    recording->queue.assign(since_key_.begin(), since_key_.end());
    recording->queued_bytes = since_key_bytes_;
    recording->started_at_key = !recording->queue.empty();
    recording->picture_only = picture_only_;
    recording_ = recording;
  }
  try {
    // The last recording's writer has finished (it was no longer running).
    if (writer_.joinable()) writer_.join();
    writer_ = std::thread(&Recorder::write_loop, this, recording);
  } catch (const std::system_error& failure) {
    std::lock_guard lock(mutex_);
    recording_.reset();
    recording->first_output.reset();
    std::filesystem::remove(file, error);
    return Failure{could_not_record(failure.what())};
  }
  return file;
}

bool Recorder::stop_recording(const std::string& reason, std::optional<std::chrono::milliseconds> limit) {
  std::shared_ptr<Recording> recording;
  std::unique_lock lock(mutex_, std::defer_lock);
  {
    // A start on its way finishes first; the wait below holds no control,
    // so a stop with a limit never queues behind one without.
    std::lock_guard control(control_);
    lock.lock();
    recording = recording_;
    if (!recording) return false;
    if (!recording->end_reason) recording->end_reason = reason;
    recording->wake.notify_all();
  }
  // The writer drains what is queued, completes the file and tells the page.
  auto done = [&] { return recording->done; };
  if (limit) {
    recording->wake.wait_for(lock, *limit, done);
  } else {
    recording->wake.wait(lock, done);
  }
  return true;
}

void Recorder::shut_down(std::chrono::milliseconds limit) {
  stop_recording("closed", limit);
  std::lock_guard control(control_);
  {
    std::lock_guard lock(mutex_);
    if (recording_) return;  // still writing
  }
  if (writer_.joinable()) writer_.join();
}

void Recorder::write_loop(std::shared_ptr<Recording> recording) {
  std::unique_ptr<Mp4Writer> writer;
  std::vector<std::uint8_t> parameter_sets;
  std::optional<core::PictureSize> file_picture_size;
  Clock::time_point file_start;
  // The sentence the page is told: the first failure's.
  std::optional<std::string> failure;
  auto failed = [&](const auto& outcome, const std::optional<std::filesystem::path>& folder = std::nullopt) {
    if (!outcome && !failure) failure = could_not_record(outcome.reason(), folder);
    return !outcome;
  };

  // Opens the next file (the first was created by start) with `unit`.
  auto open_file = [&](std::span<const std::uint8_t> unit, Clock::time_point arrival) -> bool {
    std::filesystem::path path;
    platform::OutputFile output;
    if (recording->first_output) {
      path = recording->first_file;
      output = std::move(*recording->first_output);
      recording->first_output.reset();
    } else {
      auto created = create_recording_file(recording->folder, config_.local_time(), recording->label);
      if (failed(created, recording->folder)) return false;
      path = created.value().first;
      output = std::move(created.value().second);
    }
    auto opened = open_mp4_writer(std::move(output), unit, !recording->picture_only);
    if (failed(opened)) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);  // nothing of it was written
      return false;
    }
    writer = std::move(opened).value();
    parameter_sets = core::annexb_parameter_sets(unit);
    file_picture_size = core::annexb_picture_size(unit);
    file_start = arrival;
    recording->files.push_back(path_text(path.filename()));
    return true;
  };

  for (;;) {
    Unit next;
    {
      std::unique_lock lock(mutex_);
      recording->wake.wait(lock, [&] { return !recording->queue.empty() || recording->end_reason; });
      // A failed recording stops at once; any other end first writes what is queued.
      if (recording->queue.empty() || (recording->end_reason == "failed")) break;
      next = std::move(recording->queue.front());
      recording->queue.pop_front();
      recording->queued_bytes -= next.message->size();
    }
    if (next.sound) {
      // Sound goes into a file once its first picture is there.
      if (!writer || recording->picture_only) continue;
      auto micros = std::chrono::duration_cast<std::chrono::microseconds>(next.arrival - file_start).count();
      if (failed(writer->write_sound(*next.message, micros))) break;
      continue;
    }
    const auto unit = access_unit(*next.message);
    const bool key = is_key(*next.message);
    if (key && writer) {
      // A new picture size (the phone turned) starts the next file; other
      // changes of the parameter sets go on in the file, where players take
      // them in the stream. A sender that changes size at every key frame
      // gets one file a second at most.
      auto sets = core::annexb_parameter_sets(unit);
      if (!sets.empty() && sets != parameter_sets) {
        const auto size = core::annexb_picture_size(unit);
        if ((!size || size != file_picture_size) && next.arrival - file_start >= kShortestFile) {
          const bool finish_failed = failed(writer->finish());
          writer.reset();
          if (finish_failed) break;
        }
      }
    }
    if (!writer && !open_file(unit, next.arrival)) break;
    if (!recording->first_arrival) recording->first_arrival = next.arrival;
    recording->last_arrival = next.arrival;
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(next.arrival - file_start).count();
    if (failed(writer->write_video(unit, key, micros))) break;
  }
  if (writer) failed(writer->finish());
  if (recording->first_output) {
    // Ended before its first picture: no empty file is left behind.
    recording->first_output.reset();
    std::error_code ignored;
    std::filesystem::remove(recording->first_file, ignored);
  }

  RecordingSummary summary;
  {
    std::lock_guard lock(mutex_);
    if (recording->error && !failure) failure = could_not_record(*recording->error);
    if (failure) recording->end_reason = "failed";  // the relay queues no more
    recording->queue.clear();
    summary.reason = *recording->end_reason;
  }
  summary.files = recording->files;
  summary.folder = path_text(recording->folder);
  summary.error = failure;
  summary.picture_only = recording->picture_only;
  summary.receiver = recording->receiver;
  if (recording->first_arrival) {
    summary.seconds = std::chrono::duration<double>(recording->last_arrival - *recording->first_arrival).count();
  }
  app_->emit("recording-ended", encode_recording_summary(summary));

  std::lock_guard lock(mutex_);
  if (recording_ == recording) recording_.reset();
  recording->done = true;
  recording->wake.notify_all();
}

}  // namespace vistrel::host
