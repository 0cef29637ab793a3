// The recorder with real H.264 from x264 and real files, read back by
// FFmpeg's own tools: what a player would see.
#include "host/recorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "core/h264_units.hpp"
#include "core/rtp_depacketizer.hpp"
#include "test_doubles.hpp"

namespace vistrel::host {
namespace {

using testing::RecordingApp;
using testing::TempDir;
using namespace std::chrono_literals;

// Output of a shell command; a failed command fails the test.
std::string run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << command << " failed:\n" << output;
  return output;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `frames` pictures of x264 at width x height, a key frame every
// `key_interval`, in `profile`, as an Annex B file in `folder`.
std::filesystem::path encode(const TempDir& folder, const std::string& name, int width, int height, int frames,
                             int key_interval = 30, const std::string& profile = "high") {
  const auto file = folder / name;
  run("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
      " ! video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
      ",framerate=30/1 ! x264enc tune=zerolatency key-int-max=" + std::to_string(key_interval) +
      " threads=1 ! video/x-h264,stream-format=byte-stream,alignment=au,profile=" + profile +
      " ! filesink location=" + quoted(file));
  return file;
}

// The file's access units as the relay hands them on (flags, timestamp,
// the Annex B unit). x264 opens every picture with an access unit delimiter.
// A unit as the relay hands it on, made from a frame message.
core::AccessUnit unit_of(const std::vector<std::uint8_t>& message) {
  return core::AccessUnit(std::vector<std::uint8_t>(message));
}

std::vector<std::vector<std::uint8_t>> frame_messages(const std::filesystem::path& file) {
  const auto bytes = read_bytes(file);
  std::vector<std::vector<std::uint8_t>> messages;
  for (auto nal : core::annexb_nal_units(bytes)) {
    const int type = nal[0] & 0x1f;
    if (type == 9 || messages.empty()) messages.push_back({0, 0, 0, 0, 0});
    auto& message = messages.back();
    if (type == core::kNalTypeIdr) message[0] = core::kFrameFlagKey;
    message.insert(message.end(), {0, 0, 0, 1});
    message.insert(message.end(), nal.begin(), nal.end());
  }
  return messages;
}

// The MD5 of every decoded picture, in order.
std::vector<std::string> picture_digests(const std::string& input) {
  std::vector<std::string> digests;
  std::istringstream lines(run("ffmpeg -v error -i " + input + " -pix_fmt yuv420p -f framemd5 -"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    digests.push_back(line.substr(line.rfind(',') + 1));
  }
  return digests;
}

struct Probe {
  std::string streams;  // codec type and name of each stream, one per line
  int frames = 0;
  double seconds = 0;
  std::string size;
};

Probe probe(const std::filesystem::path& file) {
  Probe result;
  result.streams = run("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 " + quoted(file));
  const std::string counted = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                  "stream=nb_read_frames,width,height -of csv=p=0 " + quoted(file));
  int width = 0, height = 0;
  std::sscanf(counted.c_str(), "%d,%d,%d", &width, &height, &result.frames);
  result.size = std::to_string(width) + "x" + std::to_string(height);
  result.seconds = std::stod("0" + run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(file)));
  return result;
}

std::tm noon() {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 17;
  local.tm_hour = 12;
  return local;
}

// A recorder writing into `folder`, at noon, on a clock the test moves one
// thirtieth of a second per picture.
struct Rig {
  explicit Rig(std::filesystem::path folder) {
    RecorderConfig config;
    config.folder = [folder] { return std::optional(folder); };
    config.local_time = noon;
    config.now = [this] { return clock; };
    recorder = std::make_unique<Recorder>(app, config);
  }
  void feed(const std::vector<std::vector<std::uint8_t>>& messages, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      clock += std::chrono::microseconds(33'333);
      recorder->push(unit_of(messages[i]));
    }
  }
  nlohmann::json ended() {
    EXPECT_TRUE(app->wait_for_count("recording-ended", 1));
    auto payloads = app->payloads("recording-ended");
    return payloads.empty() ? nlohmann::json() : nlohmann::json::parse(payloads.back());
  }

  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::chrono::steady_clock::time_point clock;
  std::unique_ptr<Recorder> recorder;
};

const char* const kNoonName = "Vistrel 2026-12-17 12.00.00.mp4";

TEST(Recorder, WritesThePicturesSinceTheLastKeyFrameAsTheyCame) {
  TempDir scratch;
  const auto source = encode(scratch, "source.h264", 320, 240, 120);
  const auto messages = frame_messages(source);
  ASSERT_EQ(messages.size(), 120u);
  const auto source_digests = picture_digests(quoted(source));
  ASSERT_EQ(source_digests.size(), 120u);

  Rig rig(scratch / "Videos");
  ASSERT_TRUE(rig.recorder->available());
  rig.feed(messages, 0, 40);
  // R pressed ten pictures after the key frame of picture 30: the file
  // starts there, at once.
  auto started = rig.recorder->start_recording();
  ASSERT_TRUE(started.ok()) << started.reason();
  EXPECT_EQ(started.value(), scratch / "Videos" / kNoonName);
  EXPECT_EQ(rig.recorder->start_recording().reason(), "A recording is already running.");
  rig.feed(messages, 40, 100);
  ASSERT_TRUE(rig.recorder->stop_recording());
  rig.feed(messages, 100, 120);  // no longer recorded

  const auto summary = rig.ended();
  EXPECT_EQ(summary["files"], nlohmann::json::array({kNoonName}));
  EXPECT_EQ(summary["folder"], (scratch / "Videos").string());
  EXPECT_EQ(summary["reason"], "stopped");
  EXPECT_FALSE(summary.contains("error"));

  const auto file = scratch / "Videos" / kNoonName;
  const Probe probed = probe(file);
  EXPECT_EQ(probed.streams, "h264,video\n");
  EXPECT_EQ(probed.size, "320x240");
  EXPECT_EQ(probed.frames, 70);
  // Timed by arrival: 70 pictures a thirtieth of a second apart.
  EXPECT_NEAR(probed.seconds, 70.0 / 30, 0.05);
  EXPECT_EQ(picture_digests(quoted(file)),
            std::vector<std::string>(source_digests.begin() + 30, source_digests.begin() + 100));
  EXPECT_FALSE(rig.recorder->stop_recording()) << "nothing runs any more";
}

TEST(Recorder, ANewPictureSizeStartsTheNextFileAndNoNameIsReplaced) {
  TempDir scratch;
  const auto wide = frame_messages(encode(scratch, "wide.h264", 320, 240, 60));
  const auto tall = frame_messages(encode(scratch, "tall.h264", 240, 320, 60));
  const auto folder = scratch / "Videos";
  std::filesystem::create_directories(folder);
  {
    std::ofstream(folder / kNoonName) << "an earlier recording";
  }

  Rig rig(folder);
  rig.feed(wide, 0, 1);
  ASSERT_TRUE(rig.recorder->start_recording().ok());
  rig.feed(wide, 1, 60);
  rig.feed(tall, 0, 60);  // the phone turned
  rig.recorder->end();

  const auto summary = rig.ended();
  EXPECT_EQ(summary["reason"], "session-ended");
  EXPECT_EQ(summary["files"],
            nlohmann::json::array({"Vistrel 2026-12-17 12.00.00 (2).mp4", "Vistrel 2026-12-17 12.00.00 (3).mp4"}));
  EXPECT_NEAR(summary["seconds"].get<double>(), 119.0 / 30, 0.01);
  std::ifstream earlier(folder / kNoonName);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(earlier), {}) == "an earlier recording")
      << "the earlier file was written over";

  const Probe first = probe(folder / "Vistrel 2026-12-17 12.00.00 (2).mp4");
  const Probe second = probe(folder / "Vistrel 2026-12-17 12.00.00 (3).mp4");
  EXPECT_EQ(first.size, "320x240");
  EXPECT_EQ(first.frames, 60);
  EXPECT_EQ(second.size, "240x320");
  EXPECT_EQ(second.frames, 60);
  EXPECT_NEAR(second.seconds, 2.0, 0.05) << "the second file starts at its own zero";
}

TEST(Recorder, ParameterSetsThatChangeAtEveryKeyFrameDoNotMultiplyFiles) {
  // A sender whose every picture is a key frame with parameter sets of its
  // own: the same size in another profile, then another size each time.
  TempDir scratch;
  const auto high = frame_messages(encode(scratch, "high.h264", 320, 240, 60, 1, "high"));
  const auto main = frame_messages(encode(scratch, "main.h264", 320, 240, 60, 1, "main"));
  const auto tall = frame_messages(encode(scratch, "tall.h264", 240, 320, 60, 1, "high"));
  ASSERT_EQ(high.size(), 60u);
  ASSERT_EQ(main.size(), 60u);
  ASSERT_EQ(tall.size(), 60u);
  ASSERT_NE(core::annexb_parameter_sets(high[1]), core::annexb_parameter_sets(main[1]));
  struct Case {
    const char* what;
    const std::vector<std::vector<std::uint8_t>>& other;
    std::size_t files;  // for 60 pictures in two seconds
  };
  for (const auto& c : {Case{"same size", main, 1}, Case{"another size", tall, 2}}) {
    SCOPED_TRACE(c.what);
    const auto folder = scratch / c.what;
    std::filesystem::create_directories(folder);
    Rig rig(folder);
    rig.feed(high, 0, 1);
    ASSERT_TRUE(rig.recorder->start_recording().ok());
    std::vector<std::vector<std::uint8_t>> churn;
    for (std::size_t i = 1; i < 60; ++i) churn.push_back(i % 2 ? c.other[i] : high[i]);
    rig.feed(churn, 0, churn.size());
    rig.recorder->end();
    const auto summary = rig.ended();
    EXPECT_EQ(summary["reason"], "session-ended");
    EXPECT_EQ(summary["files"].size(), c.files) << summary.dump();
    int frames = 0;
    for (const auto& file : summary["files"]) frames += probe(folder / file.get<std::string>()).frames;
    EXPECT_EQ(frames, 60) << "pictures were lost";
  }
}

TEST(Recorder, AFolderThatCannotBeWrittenGivesTheReasonAndNoFile) {
  TempDir scratch;
  {
    std::ofstream(scratch / "plain file") << "not a folder";
  }
  Rig rig(scratch / "plain file" / "Videos");
  auto started = rig.recorder->start_recording();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.reason(),
            "Could not record in " + (scratch / "plain file" / "Videos").string() + ": Not a directory.");
  EXPECT_EQ(rig.app->count("recording-ended"), 0u);

  RecorderConfig nowhere;
  nowhere.folder = [] { return std::optional<std::filesystem::path>(); };
  nowhere.local_time = noon;
  Recorder without_videos(rig.app, nowhere);
  EXPECT_EQ(without_videos.start_recording().reason(), "Could not record: this user has no Videos folder.");

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"plain file"});
}

// 10 ms of a 440 Hz tone as UxPlay's sound branch sends it: stereo,
// big-endian 16-bit, at 44.1 kHz; `chunk` says where in the tone it is.
constexpr int kChunkFrames = 441;
core::SharedBytes tone_chunk(int chunk) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < kChunkFrames; ++i) {
    const double t = static_cast<double>(chunk * kChunkFrames + i) / 44100;
    const auto value = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * M_PI * 440 * t)));
    for (int channel = 0; channel < 2; ++channel) {
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
      bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    }
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The file's sound as FFmpeg decodes it, mono 16-bit at 44.1 kHz, through `raw`.
std::vector<std::int16_t> decoded_sound(const std::filesystem::path& file, const std::filesystem::path& raw) {
  run("ffmpeg -v error -i " + quoted(file) + " -map 0:a:0 -ac 1 -ar 44100 -f s16le -y " + quoted(raw));
  const auto bytes = read_bytes(raw);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The loudness (RMS, full scale 1) of the decoded sound from `from` to `to` seconds.
double loudness(const std::vector<std::int16_t>& samples, double from, double to) {
  const auto begin = static_cast<std::size_t>(from * 44100);
  const auto end = std::min(samples.size(), static_cast<std::size_t>(to * 44100));
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
  return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0;
}

TEST(Recorder, TheSoundGoesBesideThePicturesAndAPauseInItStaysSilent) {
  TempDir scratch;
  const auto messages = frame_messages(encode(scratch, "source.h264", 320, 240, 120));
  Rig rig(scratch / "Videos");
  rig.recorder->on_sound_route(std::nullopt);
  // Four seconds: a picture every 33.3 ms, 10 ms of tone every 10 ms, but
  // none from 2 s to 3 s (the phone was quiet). R after picture 40, so the
  // file starts at the key frame of picture 30, about 1.03 s in.
  const auto start = rig.clock;
  std::size_t picture = 0;
  int chunk = 0;
  while (picture < messages.size()) {
    const auto picture_at = std::chrono::microseconds(33'333) * (picture + 1);
    const auto chunk_at = std::chrono::microseconds(10'000) * (chunk + 1);
    if (chunk_at < picture_at) {
      rig.clock = start + chunk_at;
      if (chunk_at <= 2s || chunk_at > 3s) rig.recorder->on_sound(tone_chunk(chunk));
      ++chunk;
      continue;
    }
    rig.clock = start + picture_at;
    rig.recorder->push(unit_of(messages[picture++]));
    if (picture == 40) {
      ASSERT_TRUE(rig.recorder->start_recording().ok());
    }
  }
  ASSERT_TRUE(rig.recorder->stop_recording());
  const auto summary = rig.ended();
  EXPECT_FALSE(summary.contains("picture_only")) << summary.dump();
  EXPECT_FALSE(summary.contains("error")) << summary.dump();

  const auto file = scratch / "Videos" / kNoonName;
  const Probe probed = probe(file);
  EXPECT_EQ(probed.streams, "h264,video\naac,audio\n");
  EXPECT_EQ(probed.frames, 90);
  const auto samples = decoded_sound(file, scratch / "sound.raw");
  const double seconds = static_cast<double>(samples.size()) / 44100;
  EXPECT_NEAR(seconds, 3.0, 3.0 * 0.05) << "the sound track is not as long as the pictures";
  // The tone is where it came (0.97 s of it before the pause), the pause silent.
  EXPECT_GT(loudness(samples, 0.2, 0.8), 0.25);
  EXPECT_LT(loudness(samples, 1.2, 1.8), 0.01);
  EXPECT_GT(loudness(samples, 2.2, 2.8), 0.25);
}

TEST(Recorder, SoundDuringAStillScreenNeverCostsTheKeyFrame) {
  TempDir scratch;
  const auto messages = frame_messages(encode(scratch, "source.h264", 320, 240, 30));
  RecorderConfig config;
  config.folder = [folder = scratch / "Videos"] { return std::optional(folder); };
  config.local_time = noon;
  // Room for the pictures and about a second of sound.
  config.max_buffered_bytes = 200'000;
  auto app = std::make_shared<RecordingApp>();
  auto clock = std::chrono::steady_clock::time_point{};
  config.now = [&clock] { return clock; };
  Recorder recorder(app, config);
  recorder.on_sound_route(std::nullopt);
  recorder.push(unit_of(messages[0]));
  // The phone's screen stands still for three seconds: sound only.
  for (int chunk = 0; chunk < 300; ++chunk) {
    clock += 10ms;
    recorder.on_sound(tone_chunk(chunk));
  }
  ASSERT_TRUE(recorder.start_recording().ok());
  for (std::size_t i = 1; i < messages.size(); ++i) {
    clock += 33'333us;
    recorder.push(unit_of(messages[i]));
  }
  ASSERT_TRUE(recorder.stop_recording());
  ASSERT_TRUE(app->wait_for_count("recording-ended", 1));
  const Probe probed = probe(scratch / "Videos" / kNoonName);
  EXPECT_EQ(probed.streams, "h264,video\naac,audio\n");
  EXPECT_EQ(probed.frames, 30) << "the recording did not start with the key frame before R";
  // The still screen keeps its three seconds, and the sound its place in them.
  std::istringstream times(run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                               quoted(scratch / "Videos" / kNoonName)));
  std::string first, second;
  std::getline(times, first);
  std::getline(times, second);
  EXPECT_NEAR(std::stod("0" + second), 3.033, 0.01) << "the picture after the still screen moved";
  const auto samples = decoded_sound(scratch / "Videos" / kNoonName, scratch / "sound.raw");
  EXPECT_LT(loudness(samples, 0.5, 2.0), 0.01) << "the sound kept from before was let go of: silence";
  EXPECT_GT(loudness(samples, 2.4, 2.9), 0.25) << "the last second's sound is not where it came";
}

TEST(Recorder, WithoutTheSoundTheSummarySaysWhy) {
  TempDir scratch;
  const auto messages = frame_messages(encode(scratch, "source.h264", 320, 240, 30));
  Rig rig(scratch / "Videos");
  rig.recorder->on_sound_route("The recording holds the picture only: “Play sound” is off.");
  rig.feed(messages, 0, 1);
  ASSERT_TRUE(rig.recorder->start_recording().ok());
  rig.recorder->on_sound(tone_chunk(0));  // not asked for: left out
  rig.feed(messages, 1, 30);
  ASSERT_TRUE(rig.recorder->stop_recording());
  EXPECT_EQ(rig.ended()["picture_only"], "The recording holds the picture only: “Play sound” is off.");
  EXPECT_EQ(probe(scratch / "Videos" / kNoonName).streams, "h264,video\n");
}

TEST(Recorder, AStopBeforeTheFirstPictureLeavesNoFile) {
  TempDir scratch;
  const auto messages = frame_messages(encode(scratch, "source.h264", 320, 240, 30));
  Rig rig(scratch / "Videos");
  // Pictures after a lost key frame are not worth a file: the recording
  // waits for the next key frame.
  rig.feed(messages, 5, 30);
  ASSERT_TRUE(rig.recorder->start_recording().ok());
  rig.feed(messages, 5, 30);
  ASSERT_TRUE(rig.recorder->stop_recording());
  const auto summary = rig.ended();
  EXPECT_EQ(summary["files"], nlohmann::json::array());
  EXPECT_EQ(summary["seconds"], 0);
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "Videos"));
}

}  // namespace
}  // namespace vistrel::host
