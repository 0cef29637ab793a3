// Recording the mirrored screen into MP4 files in the user's Videos folder,
// from the access units the relay hands on (no decoding, no encoding).
//
// The recorder always keeps the units since the last key frame, so a
// recording starts at once, with a key frame. Units are written on a thread
// of the recording's own: the relay never waits on the disk. A key frame of
// another picture size than the file's (the phone rotated) closes the file
// and opens the next one, so each file stays one stream every player plays
// (at most one new file a second). Where UxPlay hands over the phone's sound, it goes
// into each file as a second track, kept with the pictures in the order it
// came. A recording ends when asked, when the phone's session
// ends, or when the host ends; then "recording-ended" tells the page where
// the files went.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/app_handle.hpp"
#include "host/sound_relay.hpp"
#include "host/video_pipeline.hpp"

namespace vistrel::host {

struct RecorderConfig {
  // Where recordings go; nullopt when the user has none.
  std::function<std::optional<std::filesystem::path>()> folder;
  // The local time that names a file.
  std::function<std::tm()> local_time;
  // The clock that times each picture by its arrival.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // What the key-frame cache and the queue to the disk may hold: past it the
  // cache lets go of its sound, then starts afresh at the next key frame,
  // and a recording whose disk cannot keep up ends with an error instead of
  // growing the host.
  std::size_t max_buffered_bytes = 64u << 20;
};

RecorderConfig default_recorder_config();

// What a recording became: the files, their folder, and why it ended
// ("stopped", "session-ended", "closed", or "failed" with the error), and
// why it holds no sound when it holds none.
struct RecordingSummary {
  std::vector<std::string> files;
  std::string folder;
  std::string reason;
  std::optional<std::string> error;
  double seconds = 0;
  std::optional<std::string> picture_only;
  std::optional<unsigned> receiver;  // whose, when several phones mirror
};

std::string encode_recording_summary(const RecordingSummary& summary);

class Recorder final : public UnitSink, public SoundTap {
 public:
  Recorder(AppHandlePtr app, RecorderConfig config);
  // Ends a recording still running and waits for its writer.
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // From the relays' threads. A unit is kept by reference, never copied.
  bool push(const core::AccessUnit& unit) override;
  void end() override;
  bool wants_sound() const override;
  void on_sound_route(std::optional<std::string> picture_only_reason) override;
  void on_sound(const core::SharedBytes& samples) override;

  // Whether this build can record at all.
  bool available() const;
  // Starts a recording: the new file, or the sentence saying why not. When
  // several phones mirror, the files carry the phone's name and the summary
  // the receiver's number.
  Outcome<std::filesystem::path> start_recording(std::optional<std::string> phone_name = std::nullopt,
                                                 std::optional<unsigned> receiver = std::nullopt);
  // Ends the recording in progress and emits "recording-ended" with
  // `reason`, waiting until its file is complete, or for at most `limit`
  // (at exit: a disk that stalls must not hold the application up); false
  // when none was running.
  bool stop_recording(const std::string& reason = "stopped",
                      std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // At exit: stops as above with "closed", waiting at most `limit`, and joins
  // the writer once it has finished; one held by a stalled disk is left to
  // the process's end.
  void shut_down(std::chrono::milliseconds limit);

 private:
  struct Unit {
    // The frame message (flags, timestamp, Annex B unit), or with `sound`
    // a packet's samples; shared by the relay's sinks, the cache and a
    // recording's queue.
    core::SharedBytes message;
    std::chrono::steady_clock::time_point arrival;
    bool sound = false;
  };
  struct Recording;

  // Keeps `unit` in the cache and the running recording's queue; under mutex_.
  void keep_locked(Unit unit, bool key);
  void write_loop(std::shared_ptr<Recording> recording);
  // Ends `recording` (its thread first) and tells the page; under no lock.
  void finish(std::shared_ptr<Recording> recording, const std::string& reason);

  AppHandlePtr app_;
  RecorderConfig config_;
  std::mutex mutex_;
  std::deque<Unit> since_key_;
  std::size_t since_key_bytes_ = 0;
  std::shared_ptr<Recording> recording_;
  // Why recordings of the running receiver hold no sound; nothing when they get it.
  std::optional<std::string> picture_only_ = "The recording holds the picture only.";
  // Serializes start and stop, so a stop waits for a start on its way.
  std::mutex control_;
  // The latest recording's writer; joined before the next starts and when
  // the recorder ends (a writer uses `this`).
  std::thread writer_;
};

}  // namespace vistrel::host
