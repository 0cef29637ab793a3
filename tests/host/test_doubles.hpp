// Stand-ins for the shell's side of the host services: an application handle
// that records the events broadcast to the page, and a frame channel that
// records the frame messages. The real bridge behind both is tested end to
// end elsewhere; here they only have to be thread-safe and observable.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "host/app_handle.hpp"
#include "host/video_relay.hpp"
#include "outcome_text.hpp"
#include "recording_app.hpp"
#include "platform/platform.hpp"

namespace vistrel::host::testing {

using namespace std::chrono_literals;

// What a RecordingFrameChannel saw; outlives the channel, which the code
// under test owns and drops.
class FrameLog {
 public:
  std::vector<std::vector<std::uint8_t>> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

  // While set, every send reports the page gone (and records nothing).
  void fail_sends(bool fail) { fail_sends_.store(fail); }
  std::size_t failed_sends() const { return failed_sends_.load(); }
  // While set, every offer finds the queue full (a page that is behind).
  void refuse_as_full(bool full) { full_.store(full); }

  // Runs on the thread that drops the last reference, just before the
  // channel is marked destroyed.
  void on_destroy(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_destroy_ = std::move(hook);
  }

  bool destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
  }

  bool wait_for_messages(std::size_t at_least, std::chrono::milliseconds timeout = kEventWait) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= at_least; });
  }

  bool wait_for_destroyed(std::chrono::milliseconds timeout = kEventWait) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return destroyed_; });
  }

 private:
  friend class RecordingFrameChannel;

  ChannelOffer record(const core::SharedBytes& message) {
    if (fail_sends_.load()) {
      ++failed_sends_;
      return ChannelOffer::gone;
    }
    if (full_.load()) return ChannelOffer::full;
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(*message);
    }
    changed_.notify_all();
    return ChannelOffer::queued;
  }

  void mark_destroyed() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::move(on_destroy_);
    }
    if (hook) hook();
    {
      std::lock_guard lock(mutex_);
      destroyed_ = true;
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> messages_;
  std::atomic<bool> fail_sends_{false};
  std::atomic<std::size_t> failed_sends_{0};
  std::atomic<bool> full_{false};
  std::function<void()> on_destroy_;
  bool destroyed_ = false;
};

class RecordingFrameChannel : public FrameChannel {
 public:
  explicit RecordingFrameChannel(std::shared_ptr<FrameLog> log) : log_(std::move(log)) {}
  ~RecordingFrameChannel() override { log_->mark_destroyed(); }

  ChannelOffer offer(core::SharedBytes message) override { return log_->record(message); }
  bool send(core::SharedBytes message) override { return log_->record(message) == ChannelOffer::queued; }

 private:
  std::shared_ptr<FrameLog> log_;
};

// A fresh channel whose traffic lands in `log`.
inline FrameChannelPtr recording_channel(const std::shared_ptr<FrameLog>& log) {
  return std::make_shared<RecordingFrameChannel>(log);
}

// A run's sinks with only the page's, on a channel whose traffic lands in `log`.
inline UnitFanOutPtr page_only_sinks(AppHandlePtr app, const std::shared_ptr<FrameLog>& log) {
  return std::make_shared<UnitFanOut>(
      std::vector<UnitSinkPtr>{std::make_shared<PageSink>(std::move(app), recording_channel(log))});
}

// Polls `condition` until it holds or `timeout` passes; for states that
// announce themselves by no event (a port closing, a process vanishing).
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kEventWait) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// ---- the test's surroundings: folders, environment, the stand-in UxPlay ----

// A fresh folder under the system's temporary folder, removed with all its
// contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) one environment variable for the scope and
// puts the old value back afterwards. Children started meanwhile inherit it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { apply(old_); }

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Environment changes undone in reverse order at the end of the scope.
class EnvScope {
 public:
  EnvScope() = default;
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  ~EnvScope() {
    while (!changes_.empty()) changes_.pop_back();
  }
  void set(const std::string& name, std::optional<std::string> value) {
    changes_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  // Unsets every variable the stand-in UxPlay reads (STANDIN_UXPLAY_*).
  void clear_standin_uxplay_settings();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> changes_;
};

// The stand-in UxPlay as built (tests/support/standin_uxplay.cpp, which
// documents its settings).
inline const std::filesystem::path& standin_uxplay() {
  static const std::filesystem::path program = VISTREL_STANDIN_UXPLAY;
  return program;
}

inline void EnvScope::clear_standin_uxplay_settings() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    if (variable.starts_with("STANDIN_UXPLAY_")) names.emplace_back(variable.substr(0, variable.find('=')));
  }
  for (const auto& name : names) set(name, std::nullopt);
}

// Copies the stand-in into `folder` under UxPlay's file name and answers the
// copy's path.
inline std::filesystem::path install_standin_uxplay(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto target = folder / "uxplay";
  std::filesystem::copy_file(standin_uxplay(), target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  return target;
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits for a file the stand-in writes (it renames it into place whole).
inline std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                                std::chrono::milliseconds timeout = kEventWait) {
  std::optional<std::string> text;
  eventually([&] { return (text = read_file(path)).has_value(); }, timeout);
  return text;
}

// ---- ports and processes ---------------------------------------------------

// A relay run that takes connections made by this very process, which
// plays UxPlay in the relay's tests.
inline RelayRunPtr test_relay_run() {
  auto run = std::make_shared<RelayRun>();
  run->uxplay_pid.store(static_cast<int>(::getpid()));
  return run;
}

// A port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_port() {
  auto listening = platform::listen_loopback(0);
  if (!listening.ok()) throw std::runtime_error("no free port");
  auto port = listening.value().local_port();
  if (!port.ok()) throw std::runtime_error("no local port");
  return port.value();
}

inline bool port_accepts(std::uint16_t port) { return platform::connect_loopback(port).ok(); }

// The video port UxPlay was told, read from its -vrtp (or, before 1.73, -vd)
// argument.
inline std::optional<std::uint16_t> vrtp_port(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-vrtp" && args[i] != "-vd") continue;
    auto at = args[i + 1].find(" port=");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(args[i + 1].substr(at + 6)));
  }
  return std::nullopt;
}

// True while some socket of this machine has an established IPv4 TCP
// connection to 127.0.0.1:port (read from /proc/net/tcp, local end first).
inline bool connected_to(std::uint16_t port) {
  auto table = read_file("/proc/net/tcp");
  if (!table) return false;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  for (const auto& line : split_lines(*table)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "01") return true;
  }
  return false;
}

// True once no process with this id exists any more: ended and reaped.
inline bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Ids of the processes whose parent is this process, zombies included.
inline std::vector<int> child_processes() {
  std::vector<int> children;
  const int self = static_cast<int>(::getpid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_file(entry.path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent == self) children.push_back(std::stoi(name));
  }
  return children;
}

inline std::size_t count_entries(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error))
    ++count;
  return count;
}

inline std::size_t open_descriptors() { return count_entries("/proc/self/fd"); }
inline std::size_t running_threads() { return count_entries("/proc/self/task"); }

}  // namespace vistrel::host::testing
