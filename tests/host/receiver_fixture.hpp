// What the receiver's tests share: the fixture that runs a Receiver with
// the stand-in UxPlay (tests/support/standin_uxplay.cpp), real sockets for
// the video, and a recording application handle and frame channel in place
// of the shell's bridge.
#pragma once

#include "host/receiver.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/contract.hpp"
#include "core/restart_rules.hpp"
#include "core/uxplay_command.hpp"
#include "host/uxplay_launch.hpp"
#include "host/monitor.hpp"
#include "outcome_text.hpp"
#include "test_doubles.hpp"

namespace vistrel::host {

using namespace vistrel::host::testing;
using Strings = std::vector<std::string>;

inline const std::string kEmptyName = "The device name must not be empty.";
inline const std::string kBonjourMissing = "Apple's Bonjour service is missing. Please install it first.";
inline const std::string kUxplayMissing = "The AirPlay receiver (UxPlay) is missing from this installation.";
inline const std::string kAlreadyRunning = "The receiver is already running.";

inline std::string system_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

inline std::string pipeline_tail(std::uint16_t port) {
  return "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=" + std::to_string(port) +
         " sync=false";
}

// The text of a JSON string payload.
inline std::string text_of(const std::string& payload) { return nlohmann::json::parse(payload).get<std::string>(); }

// The log lines the page was sent, as text.
inline Strings log_lines(const RecordingApp& app) {
  Strings lines;
  for (const auto& payload : app.payloads("uxplay-log")) lines.push_back(text_of(payload));
  return lines;
}

inline std::size_t count_if_line(const Strings& lines, const std::function<bool(const std::string&)>& matches) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), matches));
}

// How many times UxPlay was launched: one command echo each.
inline std::size_t launches(const Strings& lines) {
  return count_if_line(lines, [](const std::string& line) { return line.starts_with("$ "); });
}

// A receiver wired to a stand-in UxPlay in a folder of its own, with
// Bonjour's probe present, no video port requested and nothing of the
// stand-in's behaviour set beyond reporting its arguments and process id.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uxplay_ = install_standin_uxplay(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "empty");
    write_file(probe_, "");
    env_.clear_standin_uxplay_settings();
    env_.set("VISTREL_UXPLAY", uxplay_.string());
    env_.set("VISTREL_VIDEO_PORT", std::nullopt);
    env_.set("STANDIN_UXPLAY_ARGS_FILE", args_file_.string());
    env_.set("STANDIN_UXPLAY_PID_FILE", pid_file_.string());
  }

  void TearDown() override {
    if (receiver_) receiver_->stop();
  }

  Receiver& receiver(int stop_grace_ms = 3000) {
    if (!receiver_) {
      ReceiverConfig config;
      config.paths = HostPaths{std::nullopt, dir_ / "data"};
      config.bonjour.probe = probe_;
      config.stop_grace_ms = stop_grace_ms;
      config.taps = {ReceiverTaps{{}, sound_tap_}};
      receiver_.emplace(app_, config);
    }
    return *receiver_;
  }

  // Starts with a fresh frame channel; its traffic lands in frames_.
  std::optional<std::string> start(std::string name = "Living Room", bool audio = true,
                                   std::optional<std::uint32_t> fps = std::nullopt) {
    frames_ = std::make_shared<FrameLog>();
    std::filesystem::remove(args_file_);
    std::filesystem::remove(pid_file_);
    return failure_text(receiver().start(core::StartOptions{std::move(name), audio, fps}, recording_channel(frames_)));
  }

  // What the stand-in was started with, once it has written it down.
  Strings uxplay_args() {
    auto text = wait_for_file(args_file_);
    EXPECT_TRUE(text) << "the stand-in never started";
    return text ? split_lines(*text) : Strings{};
  }

  // The "-md <track> -ca <cover>" UxPlay's arguments end with: both in one
  // folder of the run's own under the data folder ("music-<16 hex>"), for
  // this user's eyes only.
  Strings music_file_tail(const Strings& args) {
    if (args.size() < 4) {
      ADD_FAILURE() << "no music files";
      return {};
    }
    Strings tail(args.end() - 4, args.end());
    EXPECT_EQ(tail[0], "-md");
    EXPECT_EQ(tail[2], "-ca");
    const std::filesystem::path folder = std::filesystem::path(tail[1]).parent_path();
    EXPECT_EQ(std::filesystem::path(tail[3]).parent_path(), folder);
    EXPECT_EQ(folder.parent_path(), dir_ / "data");
    EXPECT_TRUE(folder.filename().string().starts_with("music-")) << folder;
    EXPECT_EQ(folder.filename().string().size(), 6u + 16u) << folder;
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    return tail;
  }

  int uxplay_pid() {
    auto text = wait_for_file(pid_file_);
    EXPECT_TRUE(text) << "the stand-in never started";
    return text ? std::stoi(*text) : -1;
  }

  std::uint16_t video_port() {
    auto port = vrtp_port(uxplay_args());
    EXPECT_TRUE(port);
    return port.value_or(0);
  }

  // UxPlay no longer to be found: neither named nor on PATH.
  void hide_uxplay(EnvScope& scope) {
    scope.set("VISTREL_UXPLAY", std::nullopt);
    scope.set("PATH", (dir_ / "empty").string());
  }

  void remove_bonjour() { std::filesystem::remove(probe_); }
  void restore_bonjour() { write_file(probe_, ""); }

  // Nothing of a run may be left once it has ended: the relay has closed
  // the video port and released the channel.
  void expect_run_wound_down(std::uint16_t port) {
    EXPECT_TRUE(eventually([&] { return !port_accepts(port); })) << "the relay still listens on " << port;
    EXPECT_TRUE(frames_->wait_for_destroyed()) << "the frame channel of the run was never released";
  }

  TempDir dir_;
  std::filesystem::path uxplay_;
  const std::filesystem::path probe_ = dir_ / "avahi-socket";
  const std::filesystem::path args_file_ = dir_ / "args";
  const std::filesystem::path pid_file_ = dir_ / "pid";
  EnvScope env_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<FrameLog> frames_ = std::make_shared<FrameLog>();
  SoundTapPtr sound_tap_;  // set before the first receiver() to have one
  std::optional<Receiver> receiver_;
};

}  // namespace vistrel::host
