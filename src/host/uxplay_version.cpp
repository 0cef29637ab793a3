#include "host/uxplay_version.hpp"

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text_lines.hpp"
#include "core/windows_rules.hpp"
#include "host/conventions.hpp"
#include "host/uxplay_launch.hpp"

namespace vistrel::host {
namespace {

// Enough for every line UxPlay prints for -v; the rest is drained unread.
constexpr std::size_t kKeptOutputBytes = 4096;

// How often a reader looks whether it has been asked to stop.
constexpr std::chrono::milliseconds kReaderStopCheck{50};

// The probe's output, filled by one reader thread per stream. The readers
// belong to the probe, which stops and joins them as it returns, also when
// a grandchild UxPlay left behind still holds a stream open.
struct ProbeOutput {
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  int open_streams = 0;
};

void read_into(std::stop_token stop, ProbeOutput& output, platform::PipeReader pipe) {
  std::vector<std::uint8_t> buffer(1024);
  std::size_t count = 0;
  for (;;) {
    auto ready = pipe.wait_readable(kReaderStopCheck);
    if (stop.stop_requested()) break;
    if (ready && !ready.value()) continue;
    auto read = ready ? pipe.read(buffer) : Outcome<std::size_t>(std::size_t{0});
    count = read ? read.value() : 0;
    if (count == 0) break;
    std::lock_guard lock(output.mutex);
    std::size_t room = kKeptOutputBytes - std::min(kKeptOutputBytes, output.text.size());
    output.text.append(reinterpret_cast<const char*>(buffer.data()), std::min(count, room));
  }
  std::lock_guard lock(output.mutex);
  --output.open_streams;
  output.changed.notify_all();
}

std::string first_line_of(const std::string& text) {
  std::vector<std::string> lines;
  core::LineSplitter splitter;
  splitter.feed(text, lines);
  if (!lines.empty()) return core::log_line_from_raw(lines.front());
  auto tail = splitter.finish();
  return tail ? core::log_line_from_raw(*tail) : std::string();
}

}  // namespace

Outcome<VersionAnswer> probe_uxplay_version(platform::ChildSpec spec, std::chrono::milliseconds limit,
                                            std::stop_token cancel) {
  const std::filesystem::path uxplay = spec.program;
  spec.arguments = {"-v"};
  spec.pipe_output = true;
  spec.stdout_line_buffered = false;
  auto started = platform::spawn(spec);
  if (!started) return could_not_start(uxplay, started.reason());
  auto& child = started.value();
  // Declared before the readers, which it outlives; the readers are asked to
  // stop and joined whichever way this returns.
  ProbeOutput probe_output;
  ProbeOutput* output = &probe_output;
  std::vector<std::jthread> readers;
  try {
    for (auto* pipe : {&child.stdout_reader, &child.stderr_reader}) {
      {
        std::lock_guard lock(output->mutex);
        ++output->open_streams;
      }
      readers.emplace_back(read_into, std::ref(probe_output), std::move(*pipe));
    }
  } catch (const std::system_error& error) {
    return could_not_start(uxplay, error.what());  // the child is ended by its owner
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline && !cancel.stop_requested()) {
    auto polled = child.child.try_wait();
    ended = polled && polled.value().has_value();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    (void)child.child.terminate_and_wait(0);
    if (cancel.stop_requested()) return Failure{std::string(kProbeCancelled)};
    return Failure{"UxPlay (" + core::display_path(path_text(uxplay)) +
                   ") did not answer when asked for its version, so it was not started."};
  }
  // It has ended; its output is complete once both streams close, which
  // only something it left running could hold up.
  std::unique_lock lock(output->mutex);
  output->changed.wait_until(lock, deadline, [&] { return output->open_streams == 0; });
  VersionAnswer answer;
  answer.version = core::parse_uxplay_version(output->text);
  answer.first_line = first_line_of(output->text);
  return answer;
}

std::optional<VersionAnswer> UxplayVersionCache::known(const std::filesystem::path& uxplay) {
  std::error_code size_error, time_error;
  const auto size = std::filesystem::file_size(uxplay, size_error);
  const auto modified = std::filesystem::last_write_time(uxplay, time_error);
  if (size_error || time_error) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = entries_.find(uxplay.string());
  if (found == entries_.end() || found->second.size != size || found->second.modified != modified) return std::nullopt;
  return found->second.answer;
}

Outcome<VersionAnswer> UxplayVersionCache::version_of(const std::filesystem::path& uxplay,
                                                      const platform::ChildSpec& spec, std::chrono::milliseconds limit,
                                                      std::stop_token cancel) {
  if (auto remembered = known(uxplay)) return *remembered;
  // Identified before the probe, so a file replaced meanwhile is not
  // remembered under the new file's size and time.
  std::error_code size_error, time_error;
  const auto size = std::filesystem::file_size(uxplay, size_error);
  const auto modified = std::filesystem::last_write_time(uxplay, time_error);
  const bool identifiable = !size_error && !time_error;
  auto probed = probe_uxplay_version(spec, limit, cancel);
  if (identifiable) {
    if (probed) {
      std::lock_guard lock(mutex_);
      entries_[uxplay.string()] = Entry{size, modified, probed.value()};
    }
  }
  return probed;
}

}  // namespace vistrel::host
