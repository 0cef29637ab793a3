// What recording costs the host: the recorder fed a phone-like 1080p60
// stream in real time, once only keeping its key-frame cache (as whenever
// the host runs) and once writing the MP4, with the process's CPU time of
// each run; then the same with the phone's sound beside the pictures (10 ms
// of 44.1 kHz stereo every 10 ms, as UxPlay 1.73's sound branch sends it),
// which recording encodes as AAC. The relays' own cost is the same either
// way and left out.
//
//   recording_bench STREAM.h264 [--runs N]
//
// STREAM is an Annex B file whose pictures each open with an access unit
// delimiter (x264's), sent at 60 per second.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/h264_units.hpp"
#include "core/rtp_depacketizer.hpp"
#include "host/app_handle.hpp"
#include "host/recorder.hpp"

namespace {

using namespace vistrel;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "recording_bench: %s\n", what.c_str());
  std::exit(1);
}

double process_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The stream's pictures as the relay hands them on.
std::vector<Bytes> frame_messages(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Bytes> messages;
  for (auto nal : core::annexb_nal_units(bytes)) {
    const int type = nal[0] & 0x1f;
    if (type == 9 || messages.empty()) messages.push_back({0, 0, 0, 0, 0});
    if (type == core::kNalTypeIdr) messages.back()[0] = core::kFrameFlagKey;
    messages.back().insert(messages.back().end(), {0, 0, 0, 1});
    messages.back().insert(messages.back().end(), nal.begin(), nal.end());
  }
  return messages;
}

class QuietApp final : public host::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
};

// 10 ms of a tone as UxPlay's sound branch sends it (big-endian 16-bit stereo).
Bytes sound_chunk(std::size_t chunk) {
  Bytes bytes;
  for (std::size_t i = 0; i < 441; ++i) {
    const auto value = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * double(chunk * 441 + i) / 44100));
    for (int channel = 0; channel < 2; ++channel) {
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
      bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    }
  }
  return bytes;
}

// Seconds of CPU the process spent while `messages` went to the recorder
// at 60 a second (and with `sound` 10 ms of sound every 10 ms); with
// `record`, into a file in `folder`.
double run(const std::vector<Bytes>& messages, bool record, bool sound, const std::filesystem::path& folder) {
  host::RecorderConfig config = host::default_recorder_config();
  config.folder = [folder] { return std::optional(folder); };
  host::Recorder recorder(std::make_shared<QuietApp>(), config);
  if (sound) recorder.on_sound_route(std::nullopt);
  // Made before the clock starts, as the relay makes each unit once for every sink.
  std::vector<core::AccessUnit> units;
  for (const auto& message : messages) units.emplace_back(Bytes(message));
  if (record) {
    recorder.push(units.front());
    auto started = recorder.start_recording();
    if (!started) die(started.reason());
  }
  std::vector<core::SharedBytes> chunks;
  if (sound) {
    for (std::size_t k = 0; k < messages.size() * 100 / 60; ++k) chunks.push_back(std::make_shared<const Bytes>(sound_chunk(k)));
  }
  const double before = process_cpu_s();
  const auto start = std::chrono::steady_clock::now();
  std::size_t i = record ? 1 : 0;
  std::size_t k = 0;
  while (i < messages.size()) {
    const auto picture_at = std::chrono::microseconds(i * 1'000'000 / 60);
    const auto chunk_at = std::chrono::microseconds(k * 10'000);
    if (k < chunks.size() && chunk_at < picture_at) {
      std::this_thread::sleep_until(start + chunk_at);
      recorder.on_sound(chunks[k++]);
      continue;
    }
    std::this_thread::sleep_until(start + picture_at);
    recorder.push(units[i++]);
  }
  recorder.stop_recording();
  return process_cpu_s() - before;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: recording_bench STREAM.h264 [--runs N]");
  int runs = 3;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const auto messages = frame_messages(argv[1]);
  if (messages.empty() || messages.front()[0] != core::kFrameFlagKey) die("the stream must start with a key frame");
  std::size_t bytes = 0;
  for (const auto& message : messages) bytes += message.size();
  const double seconds = double(messages.size()) / 60;
  std::printf("stream: %zu pictures, %.1f s at 60/s, %.1f Mbit/s\n", messages.size(), seconds, bytes * 8 / seconds / 1e6);

  const auto folder = std::filesystem::temp_directory_path() / ("vistrel-recording-bench-" + std::to_string(::getpid()));
  std::vector<double> idle, recording, idle_sound, recording_sound;
  for (int i = 0; i < runs; ++i) {
    idle.push_back(run(messages, false, false, folder) / seconds * 100);
    recording.push_back(run(messages, true, false, folder) / seconds * 100);
    idle_sound.push_back(run(messages, false, true, folder) / seconds * 100);
    recording_sound.push_back(run(messages, true, true, folder) / seconds * 100);
  }
  std::filesystem::remove_all(folder);
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("%-40s %8s\n", "", "% of a core (median)");
  std::printf("%-40s %8.2f\n", "not recording (cache only)", median(idle));
  std::printf("%-40s %8.2f\n", "recording to MP4", median(recording));
  std::printf("%-40s %8.2f   (target: under 2)\n", "added by recording", median(recording) - median(idle));
  std::printf("%-40s %8.2f\n", "with sound, not recording (cache only)", median(idle_sound));
  std::printf("%-40s %8.2f\n", "with sound, recording (AAC track)", median(recording_sound));
  std::printf("%-40s %8.2f\n", "added by recording with sound", median(recording_sound) - median(idle_sound));
  return 0;
}
