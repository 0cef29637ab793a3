// The receiver's commands with real children: the stand-in UxPlay
// (tests/support/standin_uxplay.cpp) plays UxPlay, real sockets carry the
// video, and a recording application handle and frame channel play the
// shell's bridge. Also Bonjour's probe and installer, and a smoke test with
// the system's own UxPlay where there is one.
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
#include "test_doubles.hpp"

namespace vistrel::host {
namespace {

using namespace vistrel::host::testing;
using Strings = std::vector<std::string>;

// These four sentences are compared whole with what start() returns, so a change of wording in the
// receiver has to be made here as well.
const std::string kEmptyName = "The device name must not be empty.";
const std::string kBonjourMissing = "Apple's Bonjour service is missing. Please install it first.";
const std::string kUxplayMissing = "The AirPlay receiver (UxPlay) is missing from this installation.";
const std::string kAlreadyRunning = "The receiver is already running.";

// Builds the ending the host gives to a failed system call. On Linux EACCES is 13, which gives
// "Permission denied (os error 13)".
std::string system_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// The video pipeline from its settings to its end, with the port in decimal: for 5000 it ends in
// "port=5000 sync=false". For a release with -vrtp this is the whole argument after that option,
// which the command echo test relies on.
std::string pipeline_tail(std::uint16_t port) {
  return "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=" + std::to_string(port) +
         " sync=false";
}

// The text of a JSON string payload.
std::string text_of(const std::string& payload) { return nlohmann::json::parse(payload).get<std::string>(); }

// The log lines the page was sent, as text.
Strings log_lines(const RecordingApp& app) {
  // Keeps the order in which the lines were sent, and several tests compare neighbours or the
  // first and last line. Payloads are JSON, so "\"ready\"" comes out as ready, without its quotes.
  Strings lines;
  for (const auto& payload : app.payloads("uxplay-log")) lines.push_back(text_of(payload));
  return lines;
}

// std::count_if answers with a signed type. The cast gives callers an unsigned count, which they
// can compare with values such as 1u without mixing signs.
std::size_t count_if_line(const Strings& lines, const std::function<bool(const std::string&)>& matches) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), matches));
}

// How many times UxPlay was launched: one command echo each.
std::size_t launches(const Strings& lines) {
  // Looks for "$ " at the very start of a line, so an echo with a receiver's name in front of it
  // is not counted. A run with one start and three restarts gives 4.
  return count_if_line(lines, [](const std::string& line) { return line.starts_with("$ "); });
}

// A receiver wired to a stand-in UxPlay in a folder of its own, with
// Bonjour's probe present, no video port requested and nothing of the
// stand-in's behaviour set beyond reporting its arguments and process id.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uxplay_ = install_standin_uxplay(dir_ / "bin");
    // A folder without any program in it; hide_uxplay() makes it the whole PATH.
    std::filesystem::create_directories(dir_ / "empty");
    write_file(probe_, "");
    env_.clear_standin_uxplay_settings();
    env_.set("VISTREL_UXPLAY", uxplay_.string());
    env_.set("VISTREL_VIDEO_PORT", std::nullopt);
    env_.set("STANDIN_UXPLAY_ARGS_FILE", args_file_.string());
    env_.set("STANDIN_UXPLAY_PID_FILE", pid_file_.string());
  }

  void TearDown() override {
    // A test may have reset receiver_ or may never have asked for one. The stop comes first so
    // that the child ends while its folder and settings still exist.
    if (receiver_) receiver_->stop();
  }

  // The receiver is made on the first call and kept, so the grace, and the sound tap too, count
  // only then; a different value on a later call changes nothing. A test that wants a short grace
  // calls this before start(), and receiver_.reset() makes the next call build a new one.
  Receiver& receiver(int stop_grace_ms = 3000) {
    if (!receiver_) {
      ReceiverConfig config;
      config.paths = HostPaths{std::nullopt, dir_ / "data"};
      config.bonjour.probe = probe_;
      config.stop_grace_ms = stop_grace_ms;
      config.sound_tap = sound_tap_;
      receiver_.emplace(app_, config);
    }
    return *receiver_;
  }

  // Starts with a fresh frame channel; its traffic lands in frames_.
  std::optional<std::string> start(std::string name = "Living Room", bool audio = true,
                                   std::optional<std::uint32_t> fps = std::nullopt) {
    // The log is replaced and both files are removed before the launch, so that whatever is found
    // in them afterwards belongs to this start. Without that, uxplay_args() and uxplay_pid() could
    // answer with the previous run's values.
    frames_ = std::make_shared<FrameLog>();
    std::filesystem::remove(args_file_);
    std::filesystem::remove(pid_file_);
    return receiver().start(core::StartOptions{std::move(name), audio, fps}, recording_channel(frames_));
  }

  // What the stand-in was started with, once it has written it down.
  Strings uxplay_args() {
    auto text = wait_for_file(args_file_);
    // An EXPECT rather than an ASSERT, because a fatal assertion can only stand in a function that
    // returns nothing. The empty list lets the caller go on and fail on its own checks.
    EXPECT_TRUE(text) << "the stand-in never started";
    return text ? split_lines(*text) : Strings{};
  }

  int uxplay_pid() {
    auto text = wait_for_file(pid_file_);
    EXPECT_TRUE(text) << "the stand-in never started";
    return text ? std::stoi(*text) : -1;
  }

  // The port is read from the command line UxPlay was given, not from the receiver, so it is the
  // one UxPlay would connect to. Zero means that no port was found there.
  std::uint16_t video_port() {
    auto port = vrtp_port(uxplay_args());
    EXPECT_TRUE(port);
    return port.value_or(0);
  }

  // UxPlay no longer to be found: neither named nor on PATH.
  void hide_uxplay(EnvScope& scope) {
    // Both have to go: find_uxplay() tries the named file first and then PATH. The fixture gives
    // no application folder, so there is no third place.
    scope.set("VISTREL_UXPLAY", std::nullopt);
    scope.set("PATH", (dir_ / "empty").string());
  }

  void remove_bonjour() { std::filesystem::remove(probe_); }
  void restore_bonjour() { write_file(probe_, ""); }

  // Nothing of a run may be left once it has ended: the relay has closed
  // the video port and released the channel.
  void expect_run_wound_down(std::uint16_t port) {
    // The relay may close a moment after the stop or the exit event, hence the wait. frames_
    // belongs to the latest start(), so this has to be called before another start replaces it.
    EXPECT_TRUE(eventually([&] { return !port_accepts(port); })) << "the relay still listens on " << port;
    EXPECT_TRUE(frames_->wait_for_destroyed()) << "the frame channel of the run was never released";
  }

  // The order of the members matters. probe_, args_file_ and pid_file_ are built from dir_, which
  // must come first, and receiver_ stands last so that it is destroyed before the application
  // handle, the settings and the folder it uses.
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

// ---- the checks of a start ---------------------------------------------------

enum class Situation { bonjour_missing, uxplay_missing, both_missing, running, running_and_bonjour_missing };

const char* describe(Situation situation) {
  switch (situation) {
    case Situation::bonjour_missing: return "Bonjour missing";
    case Situation::uxplay_missing: return "UxPlay missing";
    case Situation::both_missing: return "Bonjour and UxPlay missing";
    case Situation::running: return "a receiver running";
    case Situation::running_and_bonjour_missing: return "a receiver running and Bonjour missing";
  }
  // Not reached for any of the five enumerators; it only completes the function for other values.
  return "";
}

TEST_F(ReceiverTest, EmptyNameIsRefusedBeforeAnyOtherCheck) {
  const Strings names = {"", "   ", "\t\r\n", "\xE3\x80\x80\xC2\xA0 \xE2\x80\xA8"};  // U+3000, U+00A0, U+2028
  for (auto situation : {Situation::bonjour_missing, Situation::uxplay_missing, Situation::both_missing,
                         Situation::running, Situation::running_and_bonjour_missing}) {
    SCOPED_TRACE(describe(situation));
    // The loop puts no setting back by itself. The situations after uxplay_missing that start a
    // receiver need UxPlay to be found again, so what hide_uxplay() sets has to end with this
    // scope.
    EnvScope scope;
    if (situation == Situation::running || situation == Situation::running_and_bonjour_missing) {
      ASSERT_EQ(start(), std::nullopt);
    }
    // Said the other way round: the probe goes for the three situations with Bonjour in their
    // name, both_missing among them. A receiver that is to be running was started above, while the
    // probe was still there.
    if (situation != Situation::uxplay_missing && situation != Situation::running) remove_bonjour();
    if (situation == Situation::uxplay_missing || situation == Situation::both_missing) hide_uxplay(scope);

    for (const auto& name : names) {
      SCOPED_TRACE("name \"" + name + "\"");
      // Calls the receiver directly with a log of its own, because the helper start() would
      // replace frames_ and delete the files of the receiver that may be running.
      EXPECT_EQ(receiver().start(core::StartOptions{name, true, std::nullopt},
                                 recording_channel(std::make_shared<FrameLog>())),
                kEmptyName);
    }
    // The answer is not looked at, since in three of the five situations nothing was running and
    // there is nothing to stop.
    receiver().stop();
    restore_bonjour();
  }
}

TEST_F(ReceiverTest, StartReportsTheFirstFailingCheck) {
  struct Case {
    Situation situation;
    std::string error;
  };
  // Three cases differ only in what else is wrong besides Bonjour and expect the same sentence,
  // which fixes Bonjour as the first check after the name.
  const std::vector<Case> cases = {
      {Situation::bonjour_missing, kBonjourMissing},
      {Situation::both_missing, kBonjourMissing},
      {Situation::running_and_bonjour_missing, kBonjourMissing},
      {Situation::uxplay_missing, kUxplayMissing},
      {Situation::running, kAlreadyRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.situation));
    EnvScope scope;
    int running_pid = -1;
    if (c.situation == Situation::running || c.situation == Situation::running_and_bonjour_missing) {
      ASSERT_EQ(start(), std::nullopt);
      // The process id has to be read now. The start() below deletes pid_file_ before it is
      // refused, and no new UxPlay would write it again.
      running_pid = uxplay_pid();
    }
    if (c.situation != Situation::uxplay_missing && c.situation != Situation::running) remove_bonjour();
    if (c.situation == Situation::uxplay_missing || c.situation == Situation::both_missing) hide_uxplay(scope);
    app_->clear();

    // The name is padded but not blank, so it passes the check for an empty one and the later
    // checks get their turn. The helper also removed the old argument file, so one that appears
    // afterwards could come only from this start.
    EXPECT_EQ(start("  Den  "), c.error);
    // A refused start leaves everything as it was and starts nothing.
    EXPECT_FALSE(wait_for_file(args_file_, 300ms)) << "a UxPlay was started";
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(frames_->wait_for_destroyed()) << "the refused start kept the channel";
    // The state must be what it was before the refusal: running where a receiver had been started,
    // idle elsewhere.
    EXPECT_EQ(receiver().status().running, running_pid > 0);
    if (running_pid > 0) {
      EXPECT_FALSE(process_gone(running_pid)) << "the running UxPlay was touched";
    }

    receiver().stop();
    restore_bonjour();
  }
}

// ---- the video port ------------------------------------------------------------

TEST_F(ReceiverTest, VideoPortIsTakenFromTheEnvironmentOnlyWhenWellFormed) {
  // A port free a moment ago, held busy while a system-chosen port is
  // expected: reading a malformed value as that port would make the start
  // fail instead of passing by accident.
  const std::uint16_t fixed = free_port();
  const std::string n = std::to_string(fixed);
  struct Case {
    std::optional<std::string> value;
    bool uses_fixed;  // else the system chooses
  };
  // The malformed values built from the fixed port are the telling ones: were " " + n read as that
  // port, the start would run into the listener held on it and fail. "+" + n and "0" + n are
  // accepted spellings of the same number.
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"", false},       {"abc", false},     {"70000", false}, {"-1", false},
      {" " + n, false},      {n + " ", false},  {"++" + n, false},  {"0x10", false},  {"0", false},
      {"+0", false},         {"+" + n, true},   {n, true},          {"0" + n, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "VISTREL_VIDEO_PORT=\"" + *c.value + "\"" : "VISTREL_VIDEO_PORT unset");
    EnvScope scope;
    scope.set("VISTREL_VIDEO_PORT", c.value);
    std::optional<platform::Socket> busy;
    // Declared outside the if so that the listener lives until the end of the round. It then frees
    // the port for a later case that expects the receiver to open it.
    if (!c.uses_fixed) {
      auto held = platform::listen_loopback(fixed);
      ASSERT_TRUE(platform::ok(held)) << "port " << fixed << " was taken meanwhile";
      busy = std::move(std::get<platform::Socket>(held));
    }
    app_->clear();

    ASSERT_EQ(start(), std::nullopt);
    const std::uint16_t port = video_port();
    if (c.uses_fixed) {
      EXPECT_EQ(port, fixed);
    } else {
      EXPECT_NE(port, 0);
      EXPECT_NE(port, fixed);
    }
    // UxPlay is told the port the relay listens on.
    auto echo = app_->payloads("uxplay-log");
    ASSERT_FALSE(echo.empty());
    // The start is made with sound and no frame rate, which add no arguments, so the video tail is
    // the end of the whole line.
    EXPECT_TRUE(text_of(echo.front()).ends_with(pipeline_tail(port)));
    EXPECT_TRUE(port_accepts(port));

    EXPECT_TRUE(receiver().stop());
    // Besides checking the end of the run, this waits until the port no longer answers, which the
    // next round needs when it listens on the same fixed port itself.
    expect_run_wound_down(port);
  }
}

TEST_F(ReceiverTest, RequestedPortInUseIsReportedAndNothingStarts) {
  auto busy = platform::listen_loopback(0);
  ASSERT_TRUE(platform::ok(busy));
  const std::uint16_t port = std::get<std::uint16_t>(std::get<platform::Socket>(busy).local_port());
  env_.set("VISTREL_VIDEO_PORT", std::to_string(port));

  // The code of the failed system call must come through to the sentence. With EADDRINUSE, which
  // is 98 on Linux, it ends in "(os error 98)".
  EXPECT_EQ(start(), "Could not open the local video port: " + system_text(EADDRINUSE));
  EXPECT_FALSE(wait_for_file(args_file_, 500ms)) << "UxPlay was started";
  EXPECT_TRUE(app_->events().empty());
  EXPECT_FALSE(receiver().status().running);
  EXPECT_TRUE(frames_->wait_for_destroyed());
  EXPECT_FALSE(receiver().stop());
}

// ---- a start that waits for UxPlay ---------------------------------------------------

// A start answered later, on the start's own thread.
struct StartAnswer {
  std::mutex mutex;
  // The outer optional says whether an answer has come, the inner one what it was. A plain
  // optional could not tell "no answer yet" from "started without an error".
  std::optional<std::optional<std::string>> failure;
  Receiver::StartDone done() {
    // The lambda runs on the start's thread while the test asks given() from its own, hence the
    // mutex. It also holds this object's address, so the object must outlive the start.
    return [this](std::optional<std::string> answer) {
      std::lock_guard lock(mutex);
      failure = std::move(answer);
    };
  }
  bool given() {
    std::lock_guard lock(mutex);
    return failure.has_value();
  }
};

TEST_F(ReceiverTest, AStartWaitingForUxPlaysVersionLeavesStatusAndOtherCommandsAnswering) {
  // A busy or cold machine: -v takes seconds to answer, longer than a
  // receiver may be refused for.
  env_.set("STANDIN_UXPLAY_PROBE_DELAY", "4");
  frames_ = std::make_shared<FrameLog>();
  StartAnswer answer;
  receiver().start(core::StartOptions{"Living Room", true, std::nullopt}, recording_channel(frames_), answer.done());
  EXPECT_FALSE(answer.given()) << "the start waited for the probe on the caller's thread";
  EXPECT_FALSE(receiver().status().running);
  // The second start is answered at once with a sentence of its own, different from the one for a
  // receiver that already runs, as status() still says that nothing is running.
  EXPECT_EQ(receiver().start(core::StartOptions{"Den", true, std::nullopt}, recording_channel(std::make_shared<FrameLog>())),
            "The receiver is already starting.");

  // Ten seconds leave room for the probe's four and the launch after it.
  ASSERT_TRUE(eventually([&] { return answer.given(); }, 10s));
  EXPECT_EQ(*answer.failure, std::nullopt);
  EXPECT_TRUE(receiver().status().running);
  // The arguments begin with "-n" and the name, so index 1 shows which start went through: the
  // first one and not the refused "Den".
  EXPECT_EQ(uxplay_args().at(1), "Living Room");
}

TEST_F(ReceiverTest, StopCancelsAStartWaitingForUxPlaysVersionAndLeavesNoProcess) {
  env_.set("STANDIN_UXPLAY_PROBE_DELAY", "60");
  // The port is asked for by number so that the test knows which one must not be open after the
  // cancelled start, which leaves no arguments to read it from.
  const std::uint16_t port = free_port();
  env_.set("VISTREL_VIDEO_PORT", std::to_string(port));
  frames_ = std::make_shared<FrameLog>();
  StartAnswer answer;
  receiver().start(core::StartOptions{"Living Room", true, std::nullopt}, recording_channel(frames_), answer.done());
  ASSERT_TRUE(eventually([] { return !child_processes().empty(); })) << "the probe never ran";

  EXPECT_TRUE(receiver().stop()) << "a start on its way counts as a receiver stopped";
  // Looked at without waiting: the answer must have been given by the time stop() returns, and so
  // must the end of the probe's process below.
  ASSERT_TRUE(answer.given()) << "stop returned before the start was over";
  EXPECT_EQ(*answer.failure, "The start was cancelled.");
  EXPECT_TRUE(child_processes().empty()) << "the probe outlived the stop";
  EXPECT_FALSE(std::filesystem::exists(args_file_)) << "UxPlay was launched anyway";
  EXPECT_FALSE(port_accepts(port));
  EXPECT_TRUE(frames_->wait_for_destroyed());
  EXPECT_FALSE(receiver().status().running);
  // The first stop used the pending start up, so a second one finds neither a start nor a
  // receiver.
  EXPECT_FALSE(receiver().stop());

  // Nothing of the cancelled start is remembered: the next one asks again and runs.
  env_.set("STANDIN_UXPLAY_PROBE_DELAY", std::nullopt);
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_TRUE(receiver().status().running);
}

TEST_F(ReceiverTest, ShuttingDownEndsTheVersionProbeItStartedOnItsOwn) {
  env_.set("STANDIN_UXPLAY_PROBE_DELAY", "60");
  receiver().learn_uxplay_version();
  ASSERT_TRUE(eventually([] { return !child_processes().empty(); })) << "the probe never ran";
  receiver().shut_down();
  EXPECT_TRUE(child_processes().empty()) << "the probe outlived the exit";
  // The version is announced with an event when a probe completes. This one was cut short, so no
  // event at all may have been sent.
  EXPECT_TRUE(app_->events().empty()) << "a cancelled probe told the page a version";
}

// ---- stopping ------------------------------------------------------------------------

TEST_F(ReceiverTest, StopAnswersWhetherAReceiverWasRunning) {
  EXPECT_FALSE(receiver().stop());
  EXPECT_TRUE(app_->events().empty());
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(receiver().status().running);
  EXPECT_TRUE(receiver().stop());
  EXPECT_FALSE(receiver().status().running);
  EXPECT_FALSE(receiver().stop());
}

TEST_F(ReceiverTest, StopReturnsOnlyOnceUxPlayIsGoneAndSendsNoExitEvent) {
  // Short enough to wait for and long enough to measure. Both cases share one receiver, and its
  // grace is fixed by the first receiver(kGraceMs) call, before start() could create it with 3000.
  constexpr int kGraceMs = 500;
  struct Case {
    const char* what;
    bool ignores_term;
  };
  const std::vector<Case> cases = {
      {"UxPlay ends on SIGTERM", false},
      {"UxPlay ignores SIGTERM and is killed after the grace", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvScope scope;
    if (c.ignores_term) scope.set("STANDIN_UXPLAY_IGNORE_TERM", "1");
    scope.set("STANDIN_UXPLAY_STDOUT", "ready\\n");  // printed once SIGTERM is dealt with
    app_->clear();

    receiver(kGraceMs);
    ASSERT_EQ(start(), std::nullopt);
    const std::uint16_t port = video_port();
    const int pid = uxplay_pid();
    ASSERT_TRUE(app_->wait_for_event("uxplay-log", "\"ready\""));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(receiver().stop());
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_TRUE(process_gone(pid)) << "stop returned before UxPlay had ended and been reaped";
    if (c.ignores_term) {
      // Only a lower limit is checked, since a loaded machine may take any time longer. An early
      // SIGKILL is what this would show.
      EXPECT_GE(took, std::chrono::milliseconds(kGraceMs)) << "killed before the grace was up";
    }
    EXPECT_FALSE(receiver().status().running);
    expect_run_wound_down(port);

    // The exit watcher looks every 300 ms; two looks later it has ended
    // without a word.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(app_->count("uxplay-exit"), 0u);
  }
}

// ---- UxPlay ending by itself -----------------------------------------------------------

TEST_F(ReceiverTest, UxPlayEndingByItselfIsReportedWithItsExitCode) {
  struct Case {
    const char* what;
    const char* sleep;
    std::optional<std::string> exit_code;
    std::optional<std::string> signal;
    std::string payload;
  };
  // An exit code is reported as it is, and a signal as 128 plus its number: KILL is 9 and gives
  // 137, TERM is 15 and gives 143, HUP is 1 and gives 129. The cases with no sleep end before the
  // exit watcher has looked for the first time.
  const std::vector<Case> cases = {
      {"exit code 3", "0.5", "3", std::nullopt, "3"},
      {"exit code 3 within the first 300 ms", "0", "3", std::nullopt, "3"},
      {"exit code 0", "0.4", "0", std::nullopt, "0"},
      {"exit code 1", "0.4", "1", std::nullopt, "1"},
      {"exit code 255", "0.4", "255", std::nullopt, "255"},
      {"killed by SIGKILL", "0.4", std::nullopt, "KILL", "137"},
      {"killed by SIGTERM from elsewhere", "0.4", std::nullopt, "TERM", "143"},
      {"hung up at once", "0", std::nullopt, "HUP", "129"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvScope scope;
    // Exactly one of the two settings after this has a value in each case; the other is given as
    // nullopt and so stays unset.
    scope.set("STANDIN_UXPLAY_SLEEP", c.sleep);
    scope.set("STANDIN_UXPLAY_EXIT", c.exit_code);
    scope.set("STANDIN_UXPLAY_SIGNAL", c.signal);
    app_->clear();

    ASSERT_EQ(start(), std::nullopt);
    const std::uint16_t port = video_port();
    const int pid = uxplay_pid();
    ASSERT_TRUE(app_->wait_for_count("uxplay-exit", 1));
    // The event is sent under the receiver lock after the record is gone,
    // so a status asked for afterwards already says "not running".
    EXPECT_FALSE(receiver().status().running);
    EXPECT_EQ(app_->payloads("uxplay-exit"), Strings{c.payload});
    EXPECT_TRUE(process_gone(pid)) << "UxPlay was not reaped";
    expect_run_wound_down(port);
    EXPECT_FALSE(receiver().stop()) << "nothing is left to stop";

    // Longer than the 300 ms between two looks of the exit watcher, so a second report of the same
    // end would have arrived.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(app_->count("uxplay-exit"), 1u);
    // Only a crash is restarted: starting again after an exit with a status
    // or an end someone asked for would fail or undo it.
    const Strings lines = log_lines(*app_);
    EXPECT_EQ(launches(lines), 1u) << "UxPlay was started again";
    EXPECT_EQ(count_if_line(lines, [](const std::string& line) { return line.starts_with("UxPlay stopped"); }), 0u);
  }
  // And the receiver can be started again.
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(receiver().status().running);
}

// Guards against a watcher that outlives its run. A stop and a start in quick succession give the
// old watcher a new process to mistake for its own, and three rounds make a lucky order of events
// less likely to hide that.
TEST_F(ReceiverTest, RestartRightAfterAStopIsWatchedAfresh) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    app_->clear();
    ASSERT_EQ(start(), std::nullopt);
    const int first = uxplay_pid();
    ASSERT_TRUE(receiver().stop());
    EXPECT_TRUE(process_gone(first));

    // Well within the old watcher's first 300 ms.
    ASSERT_EQ(start(), std::nullopt);
    const int second = uxplay_pid();
    EXPECT_NE(first, second);

    // Covers about three looks of a watcher that checks every 300 ms, so one left over from the
    // first run would have spoken by now.
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(app_->count("uxplay-exit"), 0u) << "the old watcher reported the stopped UxPlay";
    EXPECT_TRUE(receiver().status().running);
    EXPECT_FALSE(process_gone(second));

    // The new UxPlay dies without being asked to stop: only its own
    // watcher may report that, and it does.
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    // The code is 137, which is 128 + 9. SIGKILL does not count as a crash, so the end is reported
    // and no restart follows.
    ASSERT_TRUE(app_->wait_for_count("uxplay-exit", 1));
    EXPECT_EQ(app_->payloads("uxplay-exit"), Strings{"137"});
    EXPECT_FALSE(receiver().status().running);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(app_->count("uxplay-exit"), 1u);
  }
}

// ---- UxPlay crashing -------------------------------------------------------------

TEST_F(ReceiverTest, ACrashedUxPlayIsRestartedAsItWasAndTheVideoGoesOnToTheSamePage) {
  const auto crash = dir_ / "crash";
  env_.set("STANDIN_UXPLAY_CRASH_FILE", crash.string());
  env_.set("STANDIN_UXPLAY_STREAM", "5");
  frames_ = std::make_shared<FrameLog>();
  // The helper start() cannot ask for a code, so the receiver is called directly; the last value
  // of the options does that. Unusual settings are chosen on purpose, since a restart that fell
  // back to defaults would show in the arguments.
  ASSERT_EQ(receiver().start(core::StartOptions{"Kitchen", false, 30, true}, recording_channel(frames_)),
            std::nullopt);
  const Strings first_args = uxplay_args();
  const int first = uxplay_pid();
  const auto code = receiver().pairing_code();
  ASSERT_TRUE(code);
  ASSERT_TRUE(frames_->wait_for_messages(5));
  // Waiting for the first stream to end keeps its close event out of the count taken in the loop,
  // which has to show the closes that follow each crash.
  ASSERT_TRUE(app_->wait_for_count("video-close", 1));  // the first run's stream is over

  // Three is the number of restarts allowed within a minute, so each of these crashes is still
  // followed by a restart. A fourth this soon would end the run.
  for (int crashes = 1; crashes <= 3; ++crashes) {
    SCOPED_TRACE("crash " + std::to_string(crashes));
    // Both files go before the crash is set off. Removed afterwards, they might already be the
    // restarted process's, and the waits below would then never see them.
    std::filesystem::remove(args_file_);
    std::filesystem::remove(pid_file_);
    const std::size_t closes = app_->count("video-close");
    write_file(crash, "");

    const int restarted = uxplay_pid();
    EXPECT_NE(restarted, first);
    EXPECT_TRUE(eventually([&] { return process_gone(first); })) << "the crashed UxPlay was not reaped";
    // Same name, no sound, 30 fps, the same code and register, and the same
    // video port, so the page's channel gets the new run's pictures.
    EXPECT_EQ(uxplay_args(), first_args);
    // Each run sends five frames to the same log, so the totals to wait for are 10, 15 and 20. The
    // log must not have been destroyed in between, as the page keeps its one channel for the whole
    // run.
    EXPECT_TRUE(frames_->wait_for_messages(5 * (crashes + 1))) << "the restarted UxPlay's video did not arrive";
    EXPECT_FALSE(frames_->destroyed());
    EXPECT_GT(app_->count("video-close"), closes) << "the page was not sent back to waiting";
    EXPECT_TRUE(receiver().status().running);
    EXPECT_EQ(receiver().pairing_code(), code);
    EXPECT_EQ(app_->count("uxplay-exit"), 0u);

    // The echo is sent right after the launch; the stand-in may have written
    // its process id a moment before.
    EXPECT_TRUE(eventually([&] { return launches(log_lines(*app_)) == static_cast<std::size_t>(crashes + 1); }));
    const Strings lines = log_lines(*app_);
    EXPECT_EQ(count_if_line(lines,
                            [](const std::string& line) {
                              return line == "UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.";
                            }),
              static_cast<std::size_t>(crashes));
    // The two echoes can be equal only if program, name, settings and port are the same as at the
    // start, so this also confirms the arguments compared above.
    EXPECT_EQ(lines.back(), lines.front()) << "the new run's echo follows the restart line";
  }

  const int last = uxplay_pid();
  const std::uint16_t port = video_port();
  EXPECT_TRUE(receiver().stop());
  EXPECT_TRUE(process_gone(last)) << "the restarted UxPlay outlived the stop";
  expect_run_wound_down(port);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
}

TEST_F(ReceiverTest, UxPlayCrashingOverAndOverIsRestartedThreeTimesAMinuteAndThenReported) {
  struct Case {
    std::string signal;
    std::string end;
    std::string payload;
  };
  // A crash that is not restarted any more is reported like other signals, as 128 plus the number:
  // 11 gives 139 and 6 gives 134.
  const std::vector<Case> cases = {
      {"SEGV", "signal 11, SIGSEGV", "139"},
      {"ABRT", "signal 6, SIGABRT", "134"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    EnvScope scope;
    scope.set("STANDIN_UXPLAY_SLEEP", "0.2");
    scope.set("STANDIN_UXPLAY_SIGNAL", c.signal);
    app_->clear();

    ASSERT_EQ(start(), std::nullopt);
    const std::uint16_t port = video_port();
    ASSERT_TRUE(app_->wait_for_count("uxplay-exit", 1, 20s));
    EXPECT_EQ(app_->payloads("uxplay-exit"), Strings{c.payload});
    EXPECT_FALSE(receiver().status().running);
    expect_run_wound_down(port);

    const Strings lines = log_lines(*app_);
    EXPECT_EQ(launches(lines), 4u) << "one start and three restarts";
    Strings about_crashes;
    for (const auto& line : lines) {
      if (line.starts_with("UxPlay stopped")) about_crashes.push_back(line);
    }
    const std::string restarting = "UxPlay stopped unexpectedly (" + c.end + "); restarting it.";
    // The whole list is compared, so the order counts too: three lines that announce a restart,
    // then one that gives up. An extra line about a crash would fail the test as well.
    EXPECT_EQ(about_crashes, (Strings{restarting, restarting, restarting,
                                      "UxPlay stopped unexpectedly (" + c.end +
                                          ") after 3 restarts within a minute; it is not restarted again."}));
    EXPECT_EQ(lines.back(), about_crashes.back()) << "nothing was started after the last crash";
    // The third crash of the run also told the page that UxPlay keeps crashing.
    EXPECT_EQ(app_->payloads("uxplay-warning"), Strings{nlohmann::json(core::keeps_crashing_sentence()).dump()});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), core::keeps_crashing_sentence()), 1);
    EXPECT_TRUE(eventually([] { return child_processes().empty(); }));
    receiver_.reset();  // a new start gets a fresh limit
  }
}

TEST_F(ReceiverTest, AStopRightAfterACrashRestartsNothing) {
  ASSERT_EQ(start(), std::nullopt);
  const int pid = uxplay_pid();
  const std::uint16_t port = video_port();
  std::filesystem::remove(pid_file_);
  ASSERT_EQ(::kill(pid, SIGSEGV), 0);
  // Dead but not reaped, so the exit watcher (which looks every 300 ms) has
  // not seen it yet: the stop takes the record first.
  siginfo_t info{};
  // WNOWAIT waits for the death but leaves the process to be reaped by the receiver. A plain
  // waitpid here would take the exit status away from the code under test.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(receiver().stop());

  // Two looks of the exit watcher at 300 ms each, which is time enough for a mistaken restart or
  // exit event to show.
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(std::filesystem::exists(pid_file_)) << "UxPlay was started again after the stop";
  EXPECT_FALSE(receiver().status().running);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
  EXPECT_EQ(launches(log_lines(*app_)), 1u);
  expect_run_wound_down(port);
}

// ---- the UxPlay release at hand -------------------------------------------------

TEST_F(ReceiverTest, VideoRouteFollowsTheVersionUxPlayTells) {
  struct Case {
    std::string version;
    std::string option;  // where the video tail goes
  };
  // The route changes at 1.73. 1.72.3 lies just below it and still gets -vd, which shows that the
  // third part of a version does not lift it over the limit.
  const std::vector<Case> cases = {{"1.62", "-vd"}, {"1.68", "-vd"}, {"1.72.3", "-vd"}, {"1.73", "-vrtp"},
                                   {"1.74.1", "-vrtp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EnvScope scope;
    scope.set("STANDIN_UXPLAY_VERSION", c.version);
    scope.set("STANDIN_UXPLAY_STREAM", "5");
    // Another file for each release, as an upgrade in place would leave.
    uxplay_ = install_standin_uxplay(dir_ / ("bin-" + c.version));
    scope.set("VISTREL_UXPLAY", uxplay_.string());
    app_->clear();

    ASSERT_EQ(start(), std::nullopt);
    const Strings args = uxplay_args();
    // Guards the index on the next line. The arguments begin with "-n", the name and "-nh", so the
    // video option is at index 3 and its pipeline at 4.
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(args[3], c.option);
    const auto echo = text_of(app_->events().front().payload);
    EXPECT_EQ(echo, core::command_echo(uxplay_.string(), args)) << "the echo shows exactly what was run";
    ASSERT_TRUE(frames_->wait_for_messages(5)) << "the video did not come through " << c.option;
    ASSERT_TRUE(app_->wait_for_count("video-close", 1));  // the stand-in's five frames are all
    EXPECT_TRUE(receiver().stop());
  }
}

// What a start told the sound tap, as the recorder hears it.
class SoundRoutes final : public SoundTap {
 public:
  // The answer of wants_sound() is fixed for the life of the tap, so a test of the other answer
  // needs a new tap and a new receiver.
  explicit SoundRoutes(bool wanted) : wanted_(wanted) {}
  bool wants_sound() const override { return wanted_; }
  // The argument is the reason why no sound comes, and nullopt means that it does come. The
  // recorded text puts both into one list, which a test can compare with a sentence. The mutex
  // keeps routes() from copying the list while a call adds to it.
  void on_sound_route(std::optional<std::string> reason) override {
    std::lock_guard lock(mutex_);
    routes_.push_back(reason.value_or("the sound comes"));
  }
  // Counts the bytes and drops the samples. The counter is atomic because tests poll it while
  // sound is still arriving.
  void on_sound(std::span<const std::uint8_t> samples) override { sound_bytes_ += samples.size(); }
  Strings routes() {
    std::lock_guard lock(mutex_);
    return routes_;
  }
  std::size_t sound_bytes() const { return sound_bytes_.load(); }

 private:
  const bool wanted_;
  std::mutex mutex_;
  Strings routes_;
  std::atomic<std::size_t> sound_bytes_{0};
};

TEST_F(ReceiverTest, TheSoundIsAskedForWhereTheReleaseCanHandItOverAndItsPortEndsWithTheRun) {
  auto tap = std::make_shared<SoundRoutes>(true);
  // The fixture hands the tap over when it creates the receiver, so this has to come before the
  // first start. The test keeps its own pointer, as sound_tap_ is of the base type without
  // routes().
  sound_tap_ = tap;
  struct Case {
    std::string version;
    bool audio;
    std::string route;  // what the tap heard
  };
  // The first two cases use the same release and differ in the sound setting, the third has the
  // sound on but a release too old for it. The reasons differ too, so each refusal is traced to
  // its own cause.
  const std::vector<Case> cases = {
      {"1.73.7", true, "the sound comes"},
      {"1.73.7", false, "The recording holds the picture only: “Play sound” is off."},
      {"1.62", true, "The recording holds the picture only: UxPlay 1.62 cannot hand over the sound (UxPlay 1.73 or newer can)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + (c.audio ? " sound on" : " sound off"));
    EnvScope scope;
    scope.set("STANDIN_UXPLAY_VERSION", c.version);
    uxplay_ = install_standin_uxplay(dir_ / ("bin-" + c.version));
    scope.set("VISTREL_UXPLAY", uxplay_.string());
    ASSERT_EQ(start("Living Room", c.audio), std::nullopt);
    const Strings args = uxplay_args();
    EXPECT_EQ(tap->routes().back(), c.route);
    const auto artp = std::find(args.begin(), args.end(), "-artp");
    // The tap's message and the command line have to agree: -artp is there exactly when the tap
    // was told that the sound comes.
    ASSERT_EQ(artp != args.end(), c.route == "the sound comes");
    if (artp == args.end()) {
      EXPECT_TRUE(receiver().stop());
      continue;
    }
    ASSERT_NE(artp + 1, args.end());
    // vrtp_port() looks for the port in the pipeline after -vrtp. The sound's pipeline names its
    // port in the same way, so it is put behind that option here to be read by the same function.
    auto port = vrtp_port(Strings{"-vrtp", *(artp + 1)});
    ASSERT_TRUE(port);
    EXPECT_NE(*port, video_port());
    EXPECT_TRUE(port_accepts(*port)) << "nothing listens on the sound port";
    EXPECT_TRUE(receiver().stop());
    EXPECT_TRUE(eventually([&] { return !port_accepts(*port); })) << "the sound relay outlived the run";
  }

  // A build that cannot record asks for no sound at all.
  receiver_.reset();
  auto unwanted = std::make_shared<SoundRoutes>(false);
  sound_tap_ = unwanted;
  ASSERT_EQ(start(), std::nullopt);
  const Strings args = uxplay_args();
  EXPECT_EQ(std::find(args.begin(), args.end(), "-artp"), args.end());
  // Not even a reason is given to a tap that wants no sound, unlike the cases above where the tap
  // wanted it and was told why it did not come.
  EXPECT_TRUE(unwanted->routes().empty());
}

// UxPlay restarted after a crash sends its sound to the same relay, which
// must read the new process's connection as it read the first one's.
TEST_F(ReceiverTest, ARestartedUxPlaysSoundStillReachesTheRecorder) {
  auto tap = std::make_shared<SoundRoutes>(true);
  sound_tap_ = tap;
  const auto crash = dir_ / "crash";
  env_.set("STANDIN_UXPLAY_CRASH_FILE", crash.string());
  env_.set("STANDIN_UXPLAY_SOUND", "20");
  ASSERT_EQ(start("Living Room", true), std::nullopt);
  const int first = uxplay_pid();
  // The first run's tone, all of it: nothing more comes for half a second.
  std::size_t first_run = 0;
  // Takes two readings half a second apart and accepts them once they are equal and above zero.
  // The settled total is the measure for the second run, so taking it too early would make the
  // check below too easy.
  ASSERT_TRUE(eventually([&] {
    const std::size_t now = tap->sound_bytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first_run = tap->sound_bytes();
    return first_run > 0 && first_run == now;
  }, std::chrono::seconds(20))) << "the first UxPlay's sound did not arrive";

  std::filesystem::remove(pid_file_);
  write_file(crash, "");
  ASSERT_NE(uxplay_pid(), first);
  // Both runs send the same tone, so its full arrival doubles the total. Less than that means the
  // relay lost part or all of the second connection.
  EXPECT_TRUE(eventually([&] { return tap->sound_bytes() >= 2 * first_run; }, std::chrono::seconds(20)))
      << "the restarted UxPlay's sound was not read: " << tap->sound_bytes() - first_run << " bytes after "
      << first_run << " from the first";
  EXPECT_TRUE(receiver().stop());
}

TEST_F(ReceiverTest, AnUntoldVersionGetsTheNewestRouteAndSaysSo) {
  // Replaces the whole answer to -v with text that holds no version. The probe does answer, which
  // is why the start goes on; a probe that gives no answer at all makes it fail instead.
  env_.set("STANDIN_UXPLAY_VERSION_TEXT", "Segmentation fault\\n");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(uxplay_args()[3], "-vrtp");
  const auto lines = app_->payloads("uxplay-log");
  // The explanation has to come before the command echo, so at least two lines are needed before
  // the first two are read.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(text_of(lines[0]),
            "Could not tell UxPlay's version from its answer to -v (\"Segmentation fault\"), so it is started as "
            "UxPlay 1.73 or newer.");
  EXPECT_TRUE(text_of(lines[1]).starts_with("$ "));
}

TEST_F(ReceiverTest, AStartThatCannotUseThisUxPlayFailsWithASentenceAndStartsNothing) {
  struct Case {
    const char* what;
    std::string variable;
    std::string value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"too old", "STANDIN_UXPLAY_VERSION", "1.58",
       "The installed UxPlay is version 1.58, but this receiver needs UxPlay 1.62 or newer."},
      {"hangs when asked", "STANDIN_UXPLAY_PROBE_HANG", "1",
       "UxPlay (" + uxplay_.string() + ") did not answer when asked for its version, so it was not started."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvScope scope;
    scope.set(c.variable, c.value);
    // A start that fails leaves no arguments to read a port from. Asking for a known free one lets
    // the test see that it was not opened.
    const std::uint16_t port = free_port();
    scope.set("VISTREL_VIDEO_PORT", std::to_string(port));
    app_->clear();
    // The receiver is built by hand because the helper offers no way to set the probe's limit.
    // start() then finds receiver_ filled and uses it.
    receiver_.reset();
    ReceiverConfig config;
    config.paths = HostPaths{std::nullopt, dir_ / "data"};
    config.bonjour.probe = probe_;
    // The hanging case has to wait this limit out, so half a second keeps the test short.
    config.version_probe_limit = 500ms;
    receiver_.emplace(app_, config);

    EXPECT_EQ(start(), c.error);
    EXPECT_FALSE(std::filesystem::exists(args_file_)) << "UxPlay was launched anyway";
    EXPECT_FALSE(port_accepts(port)) << "the video port was opened";
    EXPECT_TRUE(app_->events().empty());
    EXPECT_FALSE(receiver().status().running) << "the host keeps answering";
    EXPECT_TRUE(eventually([] { return child_processes().empty(); }));
  }
}

TEST_F(ReceiverTest, UxPlaysOutputReachesTheLogWhileItRuns) {
  // The stand-in, like UxPlay's C stdio, holds short output back on a pipe
  // until it ends; on a terminal each line goes out as it is printed.
  env_.set("STANDIN_UXPLAY_STDOUT", "UxPlay 1.73.7: An Open-Source AirPlay mirroring and audio-streaming server.\\n"
                                 "Initialized server socket(s)\\n");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(app_->wait_for_event("uxplay-log", "\"Initialized server socket(s)\"", 2s))
      << "UxPlay's lines were held back while it ran";
  EXPECT_TRUE(receiver().status().running);
}

TEST_F(ReceiverTest, UxPlayReadsOnlyTheAppsOwnEmptyConfiguration) {
  // A user's configuration must not change the receiver: UxPlay (1.64 and
  // newer) reads $UXPLAYRC first, and the app points it at an empty file.
  const auto program = dir_ / "bin" / "uxplay";
  write_file(program, "#!/bin/sh\n[ \"$1\" = -v ] && { echo 'UxPlay version 1.73'; exit 0; }\n"
                      "echo \"config=$UXPLAYRC size=$(wc -c < \"$UXPLAYRC\")\"\nexec sleep infinity\n");
  std::filesystem::create_directories(dir_ / "data");
  // Text is put into the file beforehand, so a size of 0 shows that the start emptied it rather
  // than merely finding it missing.
  write_file(dir_ / "data" / "uxplayrc", "vrtp nonsense\n");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(app_->wait_for_event(
      "uxplay-log", nlohmann::json("config=" + (dir_ / "data" / "uxplayrc").string() + " size=0").dump()));
}

TEST_F(ReceiverTest, AVideoFailureThatLeavesUxPlayRunningEndsTheRun) {
  // 1.72 reports a pipeline it could not build, keeps running and ignores
  // SIGTERM: the run ends as if UxPlay had exited, and says why.
  env_.set("STANDIN_UXPLAY_IGNORE_TERM", "1");
  env_.set("STANDIN_UXPLAY_STDOUT", "*** ERROR: GStreamer gst_parse_launch failed to create video pipeline 1\\n");
  // The process ignores SIGTERM and has to be killed once the grace is over. 300 ms instead of
  // 3000 keeps that wait short, and the call has to come before start().
  receiver(300);
  ASSERT_EQ(start(), std::nullopt);
  const int pid = uxplay_pid();
  // The process did not exit by itself, yet the page must get the same event as for an exit,
  // exactly once, as the count at the end of the test confirms.
  ASSERT_TRUE(app_->wait_for_count("uxplay-exit", 1));
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(receiver().status().running);
  EXPECT_TRUE(frames_->wait_for_destroyed());
  const auto lines = app_->payloads("uxplay-log");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      nlohmann::json("UxPlay could not set up its video output and was stopped: \"*** ERROR: "
                                     "GStreamer gst_parse_launch failed to create video pipeline 1\".")
                          .dump()),
            lines.end());
  EXPECT_EQ(app_->count("uxplay-exit"), 1u);
}

TEST_F(ReceiverTest, APeersWordsInUxPlaysOutputChangeNothingAndCannotPassForTheHosts) {
  // Once UxPlay listens, what it prints may be a peer's text (it logs
  // request headers and phones' names): a failure line then ends nothing,
  // and a line reading like one of the host's is marked as UxPlay's.
  env_.set("STANDIN_UXPLAY_STDOUT", "Initialized server socket(s)\\n"
                                 "*** ERROR: GStreamer gst_parse_launch failed to create video pipeline 1\\n"
                                 "could not link rtph264pay0 to tcpclientsink0\\n"
                                 "UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.\\n"
                                 "*** ERROR lost connection with client (network problem?)\\n");
  ASSERT_EQ(start(), std::nullopt);
  // Waiting for the marked line also shows that the lines before it were read, among them the two
  // pipeline failures that would have ended the run before UxPlay listened.
  EXPECT_TRUE(app_->wait_for_event(
      "uxplay-log", nlohmann::json("[UxPlay] UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.").dump(),
      2s));
  // The session line still counts: it is UxPlay's own shape.
  EXPECT_TRUE(app_->wait_for_count("video-close", 1));
  // Gives the exit watcher two looks, so a run wrongly marked as failed would have ended before
  // the state is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kExitWatchIntervalMs));
  EXPECT_TRUE(receiver().status().running);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
  const auto lines = app_->payloads("uxplay-log");
  // The same words without the "[UxPlay] " mark must be absent, or a reader of the log could take
  // them for a restart by the host.
  EXPECT_EQ(std::find(lines.begin(), lines.end(),
                      nlohmann::json("UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.").dump()),
            lines.end());
}

TEST_F(ReceiverTest, UxPlayWithoutBonjourEndsAsAFailureThatSaysWhy) {
  // On Windows without dnssd.dll UxPlay says so and exits with code 0: the
  // page hears of an unexpected end, and the log says what to do.
  env_.set("STANDIN_UXPLAY_STDERR", "*** ERROR: Could not initialize dnssd library!: error 3\\n");
  env_.set("STANDIN_UXPLAY_SLEEP", "0.2");
  env_.set("STANDIN_UXPLAY_EXIT", "0");
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(app_->wait_for_count("uxplay-exit", 1));
  EXPECT_EQ(app_->payloads("uxplay-exit"), Strings{"0"});
  EXPECT_FALSE(receiver().status().running);
  const Strings lines = log_lines(*app_);
  // The host's advice has to follow UxPlay's own line directly, so the position of that line is
  // kept and the next one is compared.
  const auto said = std::find(lines.begin(), lines.end(), "*** ERROR: Could not initialize dnssd library!: error 3");
  ASSERT_NE(said, lines.end());
  ASSERT_NE(said + 1, lines.end());
  EXPECT_EQ(*(said + 1), "UxPlay could not load Apple's Bonjour service, so iPhones cannot find this computer: "
                         "install Bonjour, then start the receiver again.");
  EXPECT_EQ(launches(lines), 1u) << "an exit with a status is not restarted";
}

// ---- a code for new devices ---------------------------------------------------

TEST_F(ReceiverTest, ACodeIsDrawnPerStartPassedToUxPlayAndNeverLogged) {
  struct Case {
    std::string version;
    bool as_password;  // else -pin
    bool keeps_register;
  };
  // Three ways of asking in five releases: 1.72 and newer take the code as a password, 1.67 to
  // 1.71 as a pin, and of those only the ones from 1.68 on get a register. The pairs 1.71 and
  // 1.72, and 1.67 and 1.68, stand on either side of a change.
  const std::vector<Case> cases = {
      {"1.73", true, false}, {"1.72", true, false}, {"1.71", false, true}, {"1.68", false, true}, {"1.67", false, false},
  };
  const auto config_copy = dir_ / "config";
  env_.set("STANDIN_UXPLAY_CONFIG_COPY", config_copy.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EnvScope scope;
    scope.set("STANDIN_UXPLAY_VERSION", c.version);
    uxplay_ = install_standin_uxplay(dir_ / ("bin-pin-" + c.version));
    scope.set("VISTREL_UXPLAY", uxplay_.string());
    app_->clear();
    frames_ = std::make_shared<FrameLog>();
    // The helper start() has no option for a code, so what it does before a launch is done by
    // hand: a new log and no files from the round before.
    std::filesystem::remove(args_file_);
    std::filesystem::remove(config_copy);
    ASSERT_EQ(receiver().start(core::StartOptions{"TV", true, std::nullopt, true}, recording_channel(frames_)),
              std::nullopt);
    const Strings args = uxplay_args();
    const auto code = receiver().pairing_code();
    ASSERT_TRUE(code) << "the page is told the code UxPlay got";
    EXPECT_EQ(code->size(), c.as_password ? 6u : 4u) << "a password prompt takes more digits than -pin";
    EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos) << *code;
    const auto config = wait_for_file(config_copy);
    ASSERT_TRUE(config);
    const Strings read = split_lines(*config);  // path, permissions, text
    ASSERT_GE(read.size(), 2u);

    // Not on the command line, which any local user can read: UxPlay reads
    // it (as its password, or as -pin) from a file only this user can read.
    EXPECT_EQ(std::find(args.begin(), args.end(), "-pin"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), *code), args.end()) << "the code is on the command line";
    // The file has to lie in the application's data folder but under a name other than the shared
    // one, which stays empty for runs without a code.
    EXPECT_EQ(std::filesystem::path(read[0]).parent_path(), dir_ / "data");
    EXPECT_NE(std::filesystem::path(read[0]).filename(), "uxplayrc") << "the shared empty configuration was used";
    // Octal 600: the owner may read and write, and nobody else has any access.
    EXPECT_EQ(read[1], "600");
    // Compares all the remaining lines, so the code must be the only thing in the file, as "pw
    // 123456" or "pin 1234" for example.
    EXPECT_EQ(Strings(read.begin() + 2, read.end()), Strings{(c.as_password ? "pw " : "pin ") + *code});
    const auto reg = std::find(args.begin(), args.end(), "-reg");
    EXPECT_EQ(reg != args.end(), c.keeps_register);
    if (reg != args.end()) {
      EXPECT_EQ(*(reg + 1), (dir_ / "data" / "uxplay.register").string());
    }
    for (const auto& event : app_->events()) {
      EXPECT_EQ(event.payload.find(*code), std::string::npos) << "the code reached the page's log: " << event.payload;
    }
    EXPECT_TRUE(receiver().stop());
    // With the run over there is no code to show, and the file that held it is gone as well. The
    // path is the one UxPlay itself was given.
    EXPECT_EQ(receiver().pairing_code(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(read[0])) << "the code outlived the run in " << read[0];
  }
}

TEST_F(ReceiverTest, APrivateConfigurationAnEarlierRunLeftIsRemovedAtStartUp) {
  // The application ended without removing its run's file (a crash, a power cut).
  const auto data = dir_ / "data";
  std::filesystem::create_directories(data);
  // Names close to the one to be removed, which has exactly 16 lowercase hexadecimal digits after
  // the hyphen: the shared file, the register, a word, the same digits in capitals, and 17 digits.
  // A looser match would delete one of them.
  const Strings kept = {"uxplayrc", "uxplay.register", "uxplayrc-notes", "uxplayrc-0123456789ABCDEF",
                        "uxplayrc-0123456789abcdef0"};
  for (const auto& name : kept) write_file(data / name, "x\n");
  write_file(data / "uxplayrc-0123456789abcdef", "pw 123456\n");
  // Only creates the receiver. The clearing up has to happen at that point, without waiting for a
  // start.
  receiver();
  EXPECT_FALSE(std::filesystem::exists(data / "uxplayrc-0123456789abcdef")) << "the code outlived its run";
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(data / name)) << name;
}

TEST_F(ReceiverTest, ARestartedUxPlayStillAsksForTheCodeAsItsPassword) {
  const auto config_copy = dir_ / "config";
  const auto crash = dir_ / "crash";
  env_.set("STANDIN_UXPLAY_CONFIG_COPY", config_copy.string());
  env_.set("STANDIN_UXPLAY_CRASH_FILE", crash.string());
  ASSERT_EQ(receiver().start(core::StartOptions{"TV", true, std::nullopt, true}, recording_channel(frames_)),
            std::nullopt);
  const int first = uxplay_pid();
  const auto code = receiver().pairing_code();
  ASSERT_TRUE(code);
  const auto config = wait_for_file(config_copy);
  ASSERT_TRUE(config);
  const Strings read = split_lines(*config);
  // Path, permissions and one line of text. The exact size makes the use of read[0] and read[2]
  // here and below valid.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2], "pw " + *code);

  // Whatever became of the file meanwhile, the restart writes it again:
  // without it UxPlay would read the user's ~/.uxplayrc and run without the code.
  std::filesystem::remove(read[0]);
  std::filesystem::remove(config_copy);
  std::filesystem::remove(pid_file_);
  write_file(crash, "");
  EXPECT_NE(uxplay_pid(), first);
  const auto again = wait_for_file(config_copy);
  ASSERT_TRUE(again);
  // The same path, because the restarted process gets the same settings as before, with the
  // permissions and the code as they were. A new code here would differ from the one the page is
  // showing.
  EXPECT_EQ(split_lines(*again), (Strings{read[0], "600", "pw " + *code}));
  EXPECT_EQ(receiver().pairing_code(), code);

  EXPECT_TRUE(receiver().stop());
  EXPECT_FALSE(std::filesystem::exists(read[0])) << "the code outlived the run";
}

TEST_F(ReceiverTest, AStartThatCannotWriteThePasswordDownFailsAndStartsNothing) {
  // The data folder is a file, so the private configuration cannot be
  // written: the start says why, and UxPlay is not run without the code.
  write_file(dir_ / "data", "");
  const auto failure = receiver().start(core::StartOptions{"TV", true, std::nullopt, true}, recording_channel(frames_));
  ASSERT_TRUE(failure);
  // Only the beginning is compared, as the rest of the file's name and the system's reason are not
  // known to the test.
  EXPECT_TRUE(failure->starts_with("Could not write UxPlay's settings to " + (dir_ / "data").string() + "/uxplayrc-"))
      << *failure;
  EXPECT_FALSE(std::filesystem::exists(args_file_)) << "UxPlay was launched anyway";
  EXPECT_FALSE(receiver().status().running);
  EXPECT_TRUE(frames_->wait_for_destroyed()) << "the failed start kept the channel";
  EXPECT_TRUE(eventually([] { return child_processes().empty(); }));
}

TEST_F(ReceiverTest, TheStatusSaysWhyNoCodeCanBeAskedForOnceTheVersionIsLearnt) {
  for (const std::string version : {"1.66", "1.67", "1.73"}) {
    SCOPED_TRACE(version);
    EnvScope scope;
    // One receiver serves all three rounds. Each release is installed in a folder of its own, so
    // the program is a new one and its version is unknown again, as the first check in the round
    // expects.
    scope.set("STANDIN_UXPLAY_VERSION", version);
    uxplay_ = install_standin_uxplay(dir_ / ("bin-status-" + version));
    scope.set("VISTREL_UXPLAY", uxplay_.string());
    // Asking for the status never runs UxPlay: the version is not known yet.
    EXPECT_EQ(receiver().status().code_unavailable, std::nullopt);
    // Returns before the version is known, which is why the loops below poll. They share one
    // deadline of ten seconds.
    receiver().learn_uxplay_version();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<std::string> reason;
    while (std::chrono::steady_clock::now() < deadline) {
      reason = receiver().status().code_unavailable;
      // Only 1.66 has a reason to wait for. For the other two none is expected, so one look is
      // enough here and the second loop does the waiting for the version.
      if (reason || version != "1.66") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The page is told to ask again once the version is known.
    while (std::chrono::steady_clock::now() < deadline) {
      const auto events = app_->events();
      if (std::any_of(events.begin(), events.end(), [](const auto& e) { return e.name == "uxplay-version"; })) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto events = app_->events();
    const auto told = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "uxplay-version"; });
    ASSERT_NE(told, events.end());
    // The payload is a JSON string, so the version stands in quotes. Events are cleared right
    // after, or the next round would find this release's answer.
    EXPECT_EQ(told->payload, "\"" + version + "\"");
    app_->clear();
    if (version == "1.66") {
      EXPECT_EQ(reason, "The installed UxPlay (version 1.66) cannot ask new devices for a code; UxPlay 1.67 or newer is "
                        "needed.");
      // Checks the encoded status as well, since that is the form the page reads. Only the start
      // of the sentence is looked for, as its full text was compared above.
      EXPECT_NE(core::encode_receiver_status(receiver().status()).find(R"("codeUnavailable":"The installed UxPlay)"),
                std::string::npos);
      EXPECT_EQ(receiver().status().code_limited, std::nullopt);
    } else {
      EXPECT_EQ(receiver().status().code_unavailable, std::nullopt);
    }
    // 1.67 to 1.71 ask only iPhones (-pin); from 1.72 on every device (-pw).
    if (version == "1.67") {
      EXPECT_EQ(receiver().status().code_limited,
                "With UxPlay 1.67 only iPhones are asked for the code; UxPlay 1.72 or newer asks every device.");
      EXPECT_NE(core::encode_receiver_status(receiver().status()).find(R"("codeLimited":"With UxPlay 1.67)"),
                std::string::npos);
    } else if (version == "1.73") {
      EXPECT_EQ(receiver().status().code_limited, std::nullopt);
    }
  }
}

TEST_F(ReceiverTest, AReleaseWithoutTheCodeOptionRefusesToAskForOne) {
  env_.set("STANDIN_UXPLAY_VERSION", "1.66");
  // The setting is refused instead of being dropped: a receiver that started without the code
  // would be open to devices the user meant to ask.
  EXPECT_EQ(receiver().start(core::StartOptions{"TV", true, std::nullopt, true}, recording_channel(frames_)),
            "The installed UxPlay (version 1.66) cannot ask new devices for a code; UxPlay 1.67 or newer is needed.");
  EXPECT_FALSE(std::filesystem::exists(args_file_));
  // Without the code it starts as before.
  EXPECT_EQ(start(), std::nullopt);
  const Strings args = uxplay_args();
  EXPECT_EQ(std::find(args.begin(), args.end(), "-pin"), args.end());
}

TEST_F(ReceiverTest, ForgettingPairedDevicesEmptiesTheRegister) {
  EXPECT_EQ(receiver().forget_paired_devices(), std::nullopt) << "nothing to forget is no error";
  std::filesystem::create_directories(dir_ / "data");
  write_file(dir_ / "data" / "uxplay.register", "device-one\ndevice-two\n");
  EXPECT_EQ(receiver().forget_paired_devices(), std::nullopt);
  // The register still exists and is empty. A removed file would make read_file() answer without a
  // text, which is not equal to "".
  EXPECT_EQ(read_file(dir_ / "data" / "uxplay.register"), "");
}

// ---- the launch -------------------------------------------------------------------

TEST_F(ReceiverTest, CommandEchoShowsTheProgramAndItsArgumentsUnquoted) {
  struct Case {
    std::string name;
    bool audio;
    std::optional<std::uint32_t> fps;
    std::string shown_name;
    Strings tail;
  };
  // Blanks around the name go, U+00A0 among them, while quotes and umlauts inside it stay. A frame
  // rate of 0 is passed on and not taken for "not set". The literal is split after \xBC because
  // the c of "che" is a hexadecimal digit and would otherwise be read as part of the escape.
  const std::vector<Case> cases = {
      {"  Living Room \xC2\xA0", true, std::nullopt, "Living Room", {}},
      {"\tDen", false, std::nullopt, "Den", {"-as", "0"}},
      {"Kitchen", true, 60u, "Kitchen", {"-fps", "60"}},
      {"K\xC3\xBC" "che \"2\"", false, 0u, "K\xC3\xBC" "che \"2\"", {"-as", "0", "-fps", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear();
    ASSERT_EQ(start(c.name, c.audio, c.fps), std::nullopt);
    const Strings args = uxplay_args();
    const auto port = vrtp_port(args);
    ASSERT_TRUE(port);

    // Without sound or a frame rate to mention, these five arguments are the whole command line;
    // further ones go behind the video pipeline in a fixed order.
    Strings expected = {"-n", c.shown_name, "-nh", "-vrtp", pipeline_tail(*port)};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(args, expected) << "each argument reaches UxPlay whole";

    // Arguments are joined with single spaces and no quotes, so "Living Room" reads as two words
    // in the log although UxPlay received it as one.
    std::string echo = "$ " + uxplay_.string();
    for (const auto& arg : expected) echo += " " + arg;
    const auto events = app_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "uxplay-log");
    EXPECT_EQ(text_of(events.front().payload), echo);
    EXPECT_TRUE(receiver().stop());
  }
}

TEST_F(ReceiverTest, LaunchFailureNamesTheProgramAndEndsTheRelay) {
  struct Case {
    const char* what;
    std::string content;
    std::filesystem::perms mode;
    int error;
  };
  // In the second case the script exists and may be run, but its interpreter does not, and exec
  // then reports ENOENT. The sentence names the script all the same, as that is the program the
  // user chose.
  const std::vector<Case> cases = {
      {"not executable", "#!/bin/sh\nexit 0\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
       EACCES},
      {"what it runs is gone", "#!/nonexistent/interpreter\n", std::filesystem::perms::owner_all, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto program = dir_ / "broken" / "uxplay";
    std::filesystem::create_directories(program.parent_path());
    write_file(program, c.content);
    std::filesystem::permissions(program, c.mode);
    const std::uint16_t port = free_port();
    EnvScope scope;
    scope.set("VISTREL_UXPLAY", program.string());
    scope.set("VISTREL_VIDEO_PORT", std::to_string(port));
    app_->clear();

    EXPECT_EQ(start(), "Could not start " + program.string() + ": " + system_text(c.error));
    EXPECT_TRUE(app_->events().empty()) << "no command echo for a launch that failed";
    EXPECT_FALSE(receiver().status().running);
    // The video port was opened before the launch was tried, so the failure has to take the relay
    // down again.
    expect_run_wound_down(port);
    EXPECT_FALSE(receiver().stop());
  }
}

TEST(FindUxplay, TakesTheFirstRegularFileInSearchOrder) {
  TempDir dir;
  // The application's own copy lies in a folder named uxplay inside the application folder, which
  // makes its path app/uxplay/uxplay.
  const auto own = install_standin_uxplay(dir / "app" / "uxplay");
  const auto named = install_standin_uxplay(dir / "named");
  const auto first_on_path = install_standin_uxplay(dir / "path1");
  const auto second_on_path = install_standin_uxplay(dir / "path2");
  std::filesystem::create_directories(dir / "empty");
  // A folder at the very place where the program would be, so that a search that only asks whether
  // the path exists would be caught.
  std::filesystem::create_directories(dir / "folder-app" / "uxplay" / "uxplay");
  const std::string path1 = (dir / "path1").string();
  const std::string path2 = (dir / "path2").string();
  const std::string empty = (dir / "empty").string();
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> app_dir;
    std::optional<std::string> named;
    std::optional<std::string> path;
    std::optional<std::filesystem::path> found;
  };
  // The order is own copy, VISTREL_UXPLAY, then PATH from left to right. A place counts only when
  // it holds a regular file; otherwise the search moves on, and an empty PATH entry is passed over
  // instead of meaning the current folder.
  const std::vector<Case> cases = {
      {"the application's own copy comes first", dir / "app", named.string(), path1, own},
      {"the named file without an own copy", dir / "empty", named.string(), path1, named},
      {"the named file when the application folder is unknown", std::nullopt, named.string(), path1, named},
      {"an own copy that is a folder does not count", dir / "folder-app", named.string(), path1, named},
      {"a named folder is skipped", std::nullopt, (dir / "folder-app").string(), path1, first_on_path},
      {"a named file that does not exist is skipped", std::nullopt, (dir / "nothing").string(), path1, first_on_path},
      {"an empty name is skipped", std::nullopt, "", path1, first_on_path},
      {"PATH is searched in order", std::nullopt, std::nullopt, empty + ":" + path2 + ":" + path1, second_on_path},
      {"empty PATH entries are not the current folder", std::nullopt, std::nullopt, "::" + path1 + ":", first_on_path},
      {"nothing anywhere", dir / "empty", std::nullopt, empty, std::nullopt},
      {"no PATH at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv named_env("VISTREL_UXPLAY", c.named);
    ScopedEnv path_env("PATH", c.path);
    EXPECT_EQ(find_uxplay(HostPaths{c.app_dir, dir / "data"}), c.found);
  }
}

// The variables of a running process, read from the system.
std::map<std::string, std::string> environment_of(int pid) {
  std::map<std::string, std::string> values;
  // The system keeps the variables as NAME=value entries with a NUL after each. A process that is
  // gone gives no text, and the map stays empty.
  auto text = read_file("/proc/" + std::to_string(pid) + "/environ");
  if (!text) return values;
  std::size_t from = 0;
  while (from < text->size()) {
    auto end = text->find('\0', from);
    // Lets the last entry count even if no NUL follows it.
    if (end == std::string::npos) end = text->size();
    std::string entry = text->substr(from, end - from);
    // Splits at the first equals sign, so a value may hold others: "A=b=c" gives A the value
    // "b=c".
    auto equals = entry.find('=');
    if (equals != std::string::npos) values[entry.substr(0, equals)] = entry.substr(equals + 1);
    from = end + 1;
  }
  return values;
}

TEST_F(ReceiverTest, UxPlayFindsTheGStreamerShippedBesideIt) {
  const Strings gstreamer_variables = {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SCANNER_1_0",
                                       "GST_REGISTRY_1_0"};
  env_.set("VISTREL_TEST_MARKER", "passed on");
  for (const bool shipped : {true, false}) {
    SCOPED_TRACE(shipped ? "plugin folder beside UxPlay" : "no plugin folder");
    const auto folder = dir_ / (shipped ? "bundle" : "bare");
    const auto program = install_standin_uxplay(folder);
    // This folder next to the program is what makes the receiver set the variables; the scanner
    // and the registry need not exist for that.
    if (shipped) std::filesystem::create_directories(folder / "lib" / "gstreamer-1.0");
    EnvScope scope;
    // The machine running the tests may have these set. They are removed so that the round without
    // a plugin folder can expect them to be absent.
    for (const auto& name : gstreamer_variables) scope.set(name, std::nullopt);
    scope.set("VISTREL_UXPLAY", program.string());

    ASSERT_EQ(start(), std::nullopt);
    // Read once the stand-in runs under UxPlay's name, not while it execs.
    const int pid = uxplay_pid();
    ASSERT_TRUE(eventually([&] { return read_file("/proc/" + std::to_string(pid) + "/comm") == "uxplay\n"; }));
    // The new name shows a moment before the new environment does.
    std::map<std::string, std::string> environment;
    // The assignment inside the condition keeps the last reading, so the checks below look at the
    // same map that ended the wait.
    eventually([&] { return !(environment = environment_of(pid)).empty(); });
    // Asks count() first because at() throws when the name is missing, which would end the test
    // without a readable failure. The marker shows that the new variables are added to the
    // inherited ones and do not replace them.
    EXPECT_EQ(environment.count("VISTREL_TEST_MARKER") ? environment.at("VISTREL_TEST_MARKER") : "", "passed on");
    if (shipped) {
      const std::string plugins = (folder / "lib" / "gstreamer-1.0").string();
      const std::map<std::string, std::string> expected = {
          {"GST_PLUGIN_SYSTEM_PATH_1_0", plugins},
          {"GST_PLUGIN_PATH_1_0", plugins},
          {"GST_PLUGIN_SCANNER_1_0", (folder / "gst-plugin-scanner").string()},
          {"GST_REGISTRY_1_0", (dir_ / "data" / "gst-registry.bin").string()},
      };
      for (const auto& [name, value] : expected) {
        ASSERT_TRUE(environment.count(name)) << name;
        EXPECT_EQ(environment.at(name), value) << name;
      }
      // The registry file is to be written in the data folder, so the folder has to be there even
      // when this is the first start.
      EXPECT_EQ(platform::file_kind(dir_ / "data"), platform::FileKind::directory);
    } else {
      for (const auto& name : gstreamer_variables) EXPECT_FALSE(environment.count(name)) << name;
    }
    EXPECT_TRUE(receiver().stop());
    std::filesystem::remove_all(dir_ / "data");
  }
}

TEST_F(ReceiverTest, UxPlayGetsNoDescriptorOfTheHostBeyondItsStandardThree) {
  // The video port's listening socket above all: a UxPlay holding it would
  // keep the port open after the relay let go of it.
  ASSERT_EQ(start(), std::nullopt);
  const int pid = uxplay_pid();
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  ASSERT_TRUE(eventually([&] { return read_file("/proc/" + std::to_string(pid) + "/comm") == "uxplay\n"; }));
  // Both calls take an error code, so a process or descriptor that vanishes while it is being
  // listed gives a shorter map and no exception.
  auto listing = [&] {
    std::map<std::string, std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored))
      found[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), ignored).string();
    return found;
  };
  // The kernel renames the process during exec a moment before it closes the
  // shell's close-on-exec descriptors, so the count may take a moment to settle.
  std::map<std::string, std::string> open;
  eventually([&] { return (open = listing()).size() == 3; });
  std::string seen;
  for (const auto& [fd, target] : open) seen += fd + " -> " + target + "\n";
  // The text built above names each descriptor and its target, so a failure shows which one was
  // passed on by mistake.
  ASSERT_EQ(open.size(), 3u) << seen;
  EXPECT_EQ(open["0"], "/dev/null");
  EXPECT_TRUE(open["1"].starts_with("/dev/pts/")) << "standard output is a terminal, so UxPlay writes it line by line: "
                                                 << open["1"];
  EXPECT_TRUE(open["2"].starts_with("pipe:")) << open["2"];
}

// ---- status ----------------------------------------------------------------------------

TEST_F(ReceiverTest, StatusIsLookedUpAfreshEachTime) {
  struct Case {
    const char* what;
    bool bonjour;
    bool uxplay;
    bool running;
    std::string json;
  };
  // The whole JSON text is compared, so the order of the keys counts, and the two sentences about
  // the code must be left out when there is nothing to say. The last case shows that a run goes on
  // after its program and Bonjour can no longer be found.
  const std::vector<Case> cases = {
      {"idle, all present", true, true, false, R"({"running":false,"available":true,"bonjourMissing":false})"},
      {"UxPlay missing", true, false, false, R"({"running":false,"available":false,"bonjourMissing":false})"},
      {"Bonjour missing", false, true, false, R"({"running":false,"available":true,"bonjourMissing":true})"},
      {"both missing", false, false, false, R"({"running":false,"available":false,"bonjourMissing":true})"},
      {"running", true, true, true, R"({"running":true,"available":true,"bonjourMissing":false})"},
      {"running, then both went missing", false, false, true,
       R"({"running":true,"available":false,"bonjourMissing":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvScope scope;
    if (c.running) {
      // Comes before either part is taken away, as a start without them would be refused and the
      // last case could not be set up.
      ASSERT_EQ(start(), std::nullopt);
    }
    if (!c.bonjour) remove_bonjour();
    if (!c.uxplay) hide_uxplay(scope);
    EXPECT_EQ(core::encode_receiver_status(receiver().status()), c.json);
    receiver().stop();
    restore_bonjour();
  }
}

// ---- video through the whole chain ---------------------------------------------------

TEST_F(ReceiverTest, VideoFromUxPlayReachesTheChannelAndItsEndIsAnnounced) {
  env_.set("STANDIN_UXPLAY_STREAM", "30");
  ASSERT_EQ(start(), std::nullopt);
  // The close event is sent after the stream has ended, so the count of messages is final and can
  // be compared exactly.
  ASSERT_TRUE(app_->wait_for_count("video-close", 1));
  const auto messages = frames_->messages();
  ASSERT_EQ(messages.size(), 30u);
  EXPECT_EQ(messages.front()[0], 1) << "the stream opens with a key frame";
  // The phone stopped mirroring; the receiver itself goes on.
  EXPECT_TRUE(receiver().status().running);
  EXPECT_FALSE(frames_->destroyed());
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);

  const std::uint16_t port = video_port();
  EXPECT_TRUE(receiver().stop());
  expect_run_wound_down(port);
  // The stream had already ended when the stop came, so stopping must not announce the end a
  // second time.
  EXPECT_EQ(app_->count("video-close"), 1u);
}

// UxPlay up to 1.71 gives a silent phone up but keeps its video connection
// open on the last picture: its line alone tells the page the session ended.
TEST_F(ReceiverTest, APhoneUxPlayGivesUpEndsTheSessionWhileItsVideoStaysOpen) {
  env_.set("STANDIN_UXPLAY_RTP_REPLAY", (std::filesystem::path(VISTREL_TEST_SUPPORT_DIR) / ".." / "fixtures" /
                                      "real-uxplay" / "uxplay-1.62-vd.rtp").string());
  // Keeps the connection open after the replay, so the end of the video cannot be what sends the
  // close event; only the line about the lost phone is left as its cause.
  env_.set("STANDIN_UXPLAY_RTP_HOLD", "-1");
  env_.set("STANDIN_UXPLAY_PHONE_LOST", "3");
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(frames_->wait_for_messages(5));
  // The frames have arrived and the session has not been given up yet. Without this look an event
  // sent too early would pass for the right one.
  EXPECT_EQ(app_->count("video-close"), 0u);
  ASSERT_TRUE(app_->wait_for_count("video-close", 1)) << "the page was not sent back to waiting";
  EXPECT_TRUE(receiver().status().running);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
  const std::uint16_t port = video_port();
  EXPECT_TRUE(receiver().stop());
  expect_run_wound_down(port);
}

TEST_F(ReceiverTest, StopWhileMirroringClosesTheVideo) {
  // With -1 the stream does not end by itself, unlike the 30 frames above, so the close event has
  // to come from the stop.
  env_.set("STANDIN_UXPLAY_STREAM", "-1");
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(frames_->wait_for_messages(5));
  const std::uint16_t port = video_port();

  EXPECT_TRUE(receiver().stop());
  ASSERT_TRUE(app_->wait_for_count("video-close", 1));
  expect_run_wound_down(port);
  std::this_thread::sleep_for(700ms);
  // Exactly one after the extra wait: the end of UxPlay and the end of its connection are both
  // part of the stop and must not be announced separately.
  EXPECT_EQ(app_->count("video-close"), 1u);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
}

// ---- Bonjour ------------------------------------------------------------------------

// A listening Unix socket at `path`, as the daemon's own.
void make_unix_socket(const std::filesystem::path& path, std::optional<platform::Socket>& keep) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The caller's optional takes the descriptor over at once, so it is closed even when a later
  // step fails, and the socket goes on listening as long as the caller keeps it.
  keep.emplace(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure was zeroed and one byte is kept back, so the path ends in a NUL even when it has
  // to be cut. On Linux the field has 108 bytes, which leaves 107 for the path.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
}

TEST(Bonjour, CountsAsMissingUnlessTheProbeIsThereAndNoFolder) {
  enum class Probe { absent, file, socket, folder, link_to_socket, link_to_folder, dangling_link };
  struct Case {
    const char* what;
    Probe probe;
    bool missing;
  };
  // A link is followed and judged by what it points to. Anything that exists and is not a folder
  // counts as present, a regular file too, which is why the fixture can use one as its probe.
  const std::vector<Case> cases = {
      {"nothing there", Probe::absent, true},
      {"the daemon's socket", Probe::socket, false},
      {"a regular file", Probe::file, false},
      {"a folder of that name", Probe::folder, true},
      {"a link to the socket", Probe::link_to_socket, false},
      {"a link to a folder", Probe::link_to_folder, true},
      {"a link to nothing", Probe::dangling_link, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto probe = dir / "socket";
    // Declared here rather than inside the switch so that the socket still listens when missing()
    // looks at it.
    std::optional<platform::Socket> listening;
    switch (c.probe) {
      case Probe::absent: break;
      case Probe::file: write_file(probe, ""); break;
      case Probe::socket: make_unix_socket(probe, listening); break;
      case Probe::folder: std::filesystem::create_directory(probe); break;
      case Probe::link_to_socket:
        make_unix_socket(dir / "real", listening);
        std::filesystem::create_symlink(dir / "real", probe);
        break;
      case Probe::link_to_folder:
        std::filesystem::create_directory(dir / "real");
        std::filesystem::create_symlink(dir / "real", probe);
        break;
      case Probe::dangling_link: std::filesystem::create_symlink(dir / "real", probe); break;
    }
    EXPECT_EQ(Bonjour(BonjourConfig{probe, "pkcon", {}}).missing(), c.missing);
  }
}

TEST(Bonjour, InstallSucceedsExactlyWhenTheProbeIsThereAfterwards) {
  struct Case {
    const char* what;
    std::string script_body;  // $PROBE is the probe's path
    std::optional<std::string> error;
  };
  // The exit code only fills in the message: the case that installs and exits with 1 succeeds, and
  // the one that exits with 0 without installing fails. The killed script ends by signal 9 and is
  // reported as 128 + 9 = 137.
  const std::vector<Case> cases = {
      {"exit 0 without installing", "exit 0", "Installing Bonjour failed (exit code: 0)."},
      {"exit 100 without installing", "exit 100", "Installing Bonjour failed (exit code: 100)."},
      {"killed without installing", "kill -KILL $$", "Installing Bonjour failed (exit code: 137)."},
      {"installs and exits 0", ": > \"$PROBE\"; exit 0", std::nullopt},
      {"installs but exits 1", ": > \"$PROBE\"; exit 1", std::nullopt},
      {"leaves a folder where the socket belongs", "mkdir \"$PROBE\"; exit 0",
       "Installing Bonjour failed (exit code: 0)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto probe = dir / "socket";
    const auto installer = dir / "pkcon";
    const auto args_file = dir / "installer-args";
    // The script first writes down its arguments, one to a line, and then runs the case's own text
    // with PROBE set to the path being checked.
    write_file(installer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file.string() + "'\nPROBE='" +
                              probe.string() + "'\n" + c.script_body + "\n");
    std::filesystem::permissions(installer, std::filesystem::perms::owner_all);

    // Configured by path and found on PATH, both.
    for (const bool by_path : {true, false}) {
      SCOPED_TRACE(by_path ? "installer named by path" : "installer found on PATH");
      // remove_all() because one case leaves a folder there. A probe left by the first pass would
      // let the second succeed without installing anything.
      std::filesystem::remove_all(probe);
      std::filesystem::remove(args_file);
      // The system's folders stay on PATH, as the script needs mkdir from them; the test's own
      // folder comes first so that its pkcon is found before a real one.
      ScopedEnv path("PATH", (dir.path().string() + ":/usr/bin:/bin"));
      Bonjour bonjour(BonjourConfig{probe, by_path ? installer.string() : "pkcon", {"-y", "install", "avahi-daemon"}});
      EXPECT_EQ(bonjour.install(), c.error);
      EXPECT_EQ(read_file(args_file), "-y\ninstall\navahi-daemon\n");
    }
  }
}

TEST(Bonjour, InstallerThatCannotRunIsNamedInTheMessage) {
  TempDir dir;
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory(dir / "bin");
  write_file(dir / "bin" / "pkcon", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(dir / "bin" / "pkcon",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directory(dir / "folder" );
  std::filesystem::create_directory(dir / "folder" / "pkcon");
  struct Case {
    const char* what;
    std::string installer;
    std::optional<std::string> path;
    std::string error;
  };
  // A file that is found but may not be run gives the system's reason, and everything else reads
  // "program not found". That includes a path that leads nowhere, for which PATH has no say.
  const std::vector<Case> cases = {
      {"not on PATH", "pkcon", (dir / "empty").string(), "Could not run pkcon: program not found"},
      {"no PATH at all", "pkcon", std::nullopt, "Could not run pkcon: program not found"},
      {"only a folder of that name on PATH", "pkcon", (dir / "folder").string(),
       "Could not run pkcon: program not found"},
      {"named by a path that does not exist", "/nonexistent/sbin/pkcon", "/usr/bin:/bin",
       "Could not run pkcon: program not found"},
      {"found but not executable", "pkcon", (dir / "bin").string(), "Could not run pkcon: " + system_text(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv path("PATH", c.path);
    Bonjour bonjour(BonjourConfig{dir / "socket", c.installer, {"-y", "install", "avahi-daemon"}});
    EXPECT_EQ(bonjour.install(), c.error);
  }
}

// ---- the real UxPlay --------------------------------------------------------------

// Debian 12's UxPlay (1.62) has no -vrtp: it gets the video tail through -vd,
// stays up and connects its video sink to the relay at once.
TEST(RealUxplay, Debian12ReleaseRunsWithTheRouteItsVersionOffers) {
  const std::filesystem::path real = "/usr/bin/uxplay";
  // This test depends on the machine, so it is skipped where the program or the daemon is missing,
  // and neither counts as a failure.
  if (platform::file_kind(real) != platform::FileKind::regular) GTEST_SKIP() << "no " << real;
  TempDir dir;
  ScopedEnv named("VISTREL_UXPLAY", real.string());
  ScopedEnv port_setting("VISTREL_VIDEO_PORT", std::nullopt);
  auto app = std::make_shared<RecordingApp>();
  auto frames = std::make_shared<FrameLog>();
  ReceiverConfig config;
  config.paths = HostPaths{std::nullopt, dir / "data"};
  config.bonjour.probe = "/run/avahi-daemon/socket";
  Receiver receiver(app, config);
  if (receiver.bonjour().missing()) GTEST_SKIP() << "the Avahi daemon is not running";

  ASSERT_EQ(receiver.start(core::StartOptions{"Vistrel Test", true, std::nullopt}, recording_channel(frames)),
            std::nullopt);
  const auto events = app->events();
  ASSERT_FALSE(events.empty());
  const std::string echo = text_of(events.front().payload);
  EXPECT_TRUE(echo.starts_with("$ /usr/bin/uxplay -n Vistrel Test -nh -vd rtph264pay config-interval=-1 mtu=60000 ! "
                               "rtpstreampay ! tcpclientsink host=127.0.0.1 port="))
      << echo;
  // A release that takes the video through -vd gets more than the shared tail: an empty source
  // after it and a sink that shows nothing.
  EXPECT_TRUE(echo.ends_with(" sync=false fakesrc num-buffers=0 -vs fakesink")) << echo;
  const auto at = echo.find(" port=");
  // Skips the six characters of " port=" and reads the number; std::stoul stops by itself at the
  // blank before "sync=false".
  const auto port = static_cast<std::uint16_t>(std::stoul(echo.substr(at + 6)));

  EXPECT_TRUE(eventually([&] { return connected_to(port); })) << "UxPlay's video sink never connected";
  // Its first words reach the log while it runs, not when it ends.
  EXPECT_TRUE(app->wait_for_count("uxplay-log", 2, 5s)) << "nothing of UxPlay's output arrived while it ran";
  // Connecting once is not enough: the program has to stay up with these arguments, and five
  // seconds would bring out an early exit and its event.
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(receiver.status().running);
  EXPECT_EQ(app->count("uxplay-exit"), 0u);
  EXPECT_TRUE(receiver.stop());
  EXPECT_TRUE(frames->wait_for_destroyed());
  EXPECT_TRUE(child_processes().empty());
}

}  // namespace
}  // namespace vistrel::host
