// What recording costs the host: the recorder fed a phone-like 1080p60
// stream in real time, once only keeping its key-frame cache (as whenever
// the host runs) and once writing the MP4, with the process's CPU time of
// each run. The relay's own cost is the same either way and left out.
//
//   recording_bench STREAM.h264 [--runs N]
//
// STREAM is an Annex B file whose pictures each open with an access unit
// delimiter (x264's), sent at 60 per second.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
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

// Seconds of CPU the process spent while `messages` went to the recorder
// at 60 a second; with `record`, into a file in `folder`.
double run(const std::vector<Bytes>& messages, bool record, const std::filesystem::path& folder) {
  host::RecorderConfig config = host::default_recorder_config();
  config.folder = [folder] { return std::optional(folder); };
  host::Recorder recorder(std::make_shared<QuietApp>(), config);
  if (record) {
    recorder.on_frame(messages.front());
    auto started = recorder.start();
    if (auto* failure = std::get_if<std::string>(&started)) die(*failure);
  }
  const double before = process_cpu_s();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = record ? 1 : 0; i < messages.size(); ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / 60));
    recorder.on_frame(messages[i]);
  }
  recorder.stop();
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
  std::vector<double> idle, recording;
  for (int i = 0; i < runs; ++i) {
    idle.push_back(run(messages, false, folder) / seconds * 100);
    recording.push_back(run(messages, true, folder) / seconds * 100);
  }
  std::filesystem::remove_all(folder);
  std::sort(idle.begin(), idle.end());
  std::sort(recording.begin(), recording.end());
  const double idle_median = idle[idle.size() / 2];
  const double recording_median = recording[recording.size() / 2];
  std::printf("%-28s %8s\n", "", "% of a core (median)");
  std::printf("%-28s %8.2f\n", "not recording (cache only)", idle_median);
  std::printf("%-28s %8.2f\n", "recording to MP4", recording_median);
  std::printf("%-28s %8.2f   (target: under 2)\n", "added by recording", recording_median - idle_median);
  return 0;
}
