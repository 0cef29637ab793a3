// Helpers for the Windows tests: a scratch folder, environment variables set
// for one test, the stand-in UxPlay, and reading a child's pipes to the end.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/video_relay.hpp"
#include "outcome_text.hpp"
#include "platform/platform.hpp"

namespace vistrel::windows_testing {

inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

inline std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh folder under %TEMP%, removed again with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    auto base = std::filesystem::temp_directory_path();
    static int counter = 0;
    path_ = base / ("vistrel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // `relative` is UTF-8 text with backslashes.
  std::filesystem::path touch(std::string_view relative) const {
    auto file = path_ / from_utf8(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) a variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(wide(name)) {
    wchar_t buffer[32768];
    SetLastError(0);
    DWORD length = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
    if (!(length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)) saved_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(name_.c_str(), value ? wide(*value).c_str() : nullptr);
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

// The stand-in UxPlay, built next to the test executable.
// A relay run that takes connections made by this very process, which
// plays UxPlay in the relay's tests.
inline host::RelayRunPtr test_relay_run() {
  auto run = std::make_shared<host::RelayRun>();
  run->uxplay_pid.store(static_cast<int>(GetCurrentProcessId()));
  return run;
}

inline std::filesystem::path standin_uxplay() { return *platform::executable_dir() / "standin_uxplay.exe"; }

// Everything a pipe delivers until its end, or "<error: ...>".
inline std::string read_all(platform::PipeReader& pipe) {
  std::string all;
  std::vector<std::uint8_t> buffer(8192);
  for (;;) {
    auto read = pipe.read(buffer);
    if (!read.ok()) return all + "<error: " + read.reason() + ">";
    auto count = read.value();
    if (count == 0) return all;
    all.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
}

// read_all with a deadline: nullopt when the pipe has not ended within
// `milliseconds` (somebody still holds its other end), so that a test fails
// instead of hanging. The reader then stays blocked on a thread of its own.
inline std::optional<std::string> read_all_within(platform::PipeReader pipe, DWORD milliseconds) {
  struct Shared {
    platform::PipeReader pipe;
    std::string text;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  };
  auto shared = std::make_shared<Shared>();
  shared->pipe = std::move(pipe);
  std::thread([shared] {
    shared->text = read_all(shared->pipe);
    SetEvent(shared->done);
  }).detach();
  if (WaitForSingleObject(shared->done, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
  CloseHandle(shared->done);
  return shared->text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// What a started child wrote on each stream, and how it ended.
struct ChildRun {
  std::string out;
  std::string err;
  std::int32_t code = 0;
};

// Both pipes are drained at once, so that a child filling one of them never
// blocks on the other.
inline ChildRun run_to_end(platform::StartedChild& started) {
  ChildRun outcome;
  std::thread err_reader([&] { outcome.err = read_all(started.stderr_reader); });
  outcome.out = read_all(started.stdout_reader);
  err_reader.join();
  auto waited = started.child.wait();
  EXPECT_TRUE(waited.ok());
  if (waited.ok()) outcome.code = waited.value();
  return outcome;
}

inline platform::StartedChild spawn_standin(std::vector<std::pair<std::string, std::string>> environment,
                                            std::vector<std::string> arguments = {}) {
  platform::ChildSpec spec;
  spec.program = standin_uxplay();
  spec.arguments = std::move(arguments);
  spec.environment = std::move(environment);
  auto started = platform::spawn(spec);
  if (!started.ok()) {
    ADD_FAILURE() << "spawn failed: " << started.reason();
    return {};
  }
  return std::move(started.value());
}

}  // namespace vistrel::windows_testing
