// A start: its checks, the video port, and a start that waits for UxPlay's
// version.
#include "receiver_fixture.hpp"

namespace vistrel::host {
namespace {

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
  // No enumerator gets here, since the switch returns for all five of them. The line gives the
  // function a result for a value outside the enumeration.
  return "";
}

// The five situations cover what a later check could complain about, and the answer must be the
// one about the name in each of them. The names hold nothing but blanks, ASCII and Unicode ones,
// so a name counts as empty once its blanks are taken away.
TEST_F(ReceiverTest, EmptyNameIsRefusedBeforeAnyOtherCheck) {
  const Strings names = {"", "   ", "\t\r\n", "\xE3\x80\x80\xC2\xA0 \xE2\x80\xA8"};  // U+3000, U+00A0, U+2028
  for (auto situation : {Situation::bonjour_missing, Situation::uxplay_missing, Situation::both_missing,
                         Situation::running, Situation::running_and_bonjour_missing}) {
    SCOPED_TRACE(describe(situation));
    EnvScope scope;
    if (situation == Situation::running || situation == Situation::running_and_bonjour_missing) {
      // The receiver has to run before Bonjour's probe is removed below, because with the probe
      // gone this first start would itself be refused.
      ASSERT_EQ(start(), std::nullopt);
    }
    if (situation != Situation::uxplay_missing && situation != Situation::running) remove_bonjour();
    if (situation == Situation::uxplay_missing || situation == Situation::both_missing) hide_uxplay(scope);

    for (const auto& name : names) {
      SCOPED_TRACE("name \"" + name + "\"");
      EXPECT_EQ(receiver().start(core::StartOptions{name, true, std::nullopt},
                                 recording_channel(std::make_shared<FrameLog>())),
                kEmptyName);
    }
    receiver().stop();
    restore_bonjour();
  }
}

// The pairs of faults give the order of the checks: with both missing Bonjour is named, so it is
// looked for before UxPlay, and with a receiver running Bonjour is named again, so it is looked
// for before the running receiver counts.
TEST_F(ReceiverTest, StartReportsTheFirstFailingCheck) {
  struct Case {
    Situation situation;
    std::string error;
  };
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
    // Stays -1 where no receiver runs, so "running_pid > 0" further down tells whether the refused
    // start had a running receiver to leave alone.
    int running_pid = -1;
    if (c.situation == Situation::running || c.situation == Situation::running_and_bonjour_missing) {
      ASSERT_EQ(start(), std::nullopt);
      running_pid = uxplay_pid();
    }
    if (c.situation != Situation::uxplay_missing && c.situation != Situation::running) remove_bonjour();
    if (c.situation == Situation::uxplay_missing || c.situation == Situation::both_missing) hide_uxplay(scope);
    // The running receiver's own launch has already sent events. They are dropped here so that the
    // check for no events below speaks of the refused start alone.
    app_->clear();

    EXPECT_EQ(start("  Den  "), c.error);
    // A refused start leaves everything as it was and starts nothing.
    EXPECT_FALSE(wait_for_file(args_file_, 300ms)) << "a UxPlay was started";
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(frames_->wait_for_destroyed()) << "the refused start kept the channel";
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
  // The decimal text of the port. The cases below put blanks, signs and zeros around it to find
  // out which spellings are still read as this number.
  const std::string n = std::to_string(fixed);
  struct Case {
    std::optional<std::string> value;
    bool uses_fixed;  // else the system chooses
  };
  // One plus sign or a leading zero still gives the port, while a blank on either side, a second
  // plus sign or a hexadecimal spelling does not. 70000 is above 65535, the highest port, and zero
  // in either spelling leaves the choice to the system.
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
    if (!c.uses_fixed) {
      auto held = platform::listen_loopback(fixed);
      ASSERT_TRUE(held.ok()) << "port " << fixed << " was taken meanwhile";
      busy = std::move(held.value());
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
    // The space after the tail asks for more text behind the video pipeline in the echo; a tail
    // that ended the line would not match.
    EXPECT_NE(text_of(echo.front()).find(pipeline_tail(port) + " "), std::string::npos);
    EXPECT_TRUE(port_accepts(port));

    EXPECT_TRUE(receiver().stop());
    expect_run_wound_down(port);
  }
}

TEST_F(ReceiverTest, RequestedPortInUseIsReportedAndNothingStarts) {
  // Port 0 lets the system pick a free one. The listener lives until the test ends, so the port is
  // still taken when start() asks for it.
  auto busy = platform::listen_loopback(0);
  ASSERT_TRUE(busy.ok());
  const std::uint16_t port = busy.value().local_port().value();
  env_.set("VISTREL_VIDEO_PORT", std::to_string(port));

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
  // Two questions in one value: the outer optional is empty until an answer has come, the inner
  // one is empty when the start succeeded and holds the sentence when it failed.
  std::optional<std::optional<std::string>> failure;
  // The callback keeps a pointer to this object and is called on another thread, so the object has
  // to live until the answer has come or the start has been stopped.
  Receiver::StartDone done() {
    return [this](Outcome<> answer) {
      std::lock_guard lock(mutex);
      failure = failure_text(answer);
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
  // This overload takes a callback and must return at once. The probe needs four seconds, so an
  // answer already present on the next line would mean that the call had waited for it.
  receiver().start(core::StartOptions{"Living Room", true, std::nullopt}, recording_channel(frames_), answer.done());
  EXPECT_FALSE(answer.given()) << "the start waited for the probe on the caller's thread";
  EXPECT_FALSE(receiver().status().running);
  EXPECT_EQ(receiver().start(core::StartOptions{"Den", true, std::nullopt}, recording_channel(std::make_shared<FrameLog>())),
            "The receiver is already starting.");

  ASSERT_TRUE(eventually([&] { return answer.given(); }, 10s));
  EXPECT_EQ(*answer.failure, std::nullopt);
  EXPECT_TRUE(receiver().status().running);
  EXPECT_EQ(uxplay_args().at(1), "Living Room");
}

TEST_F(ReceiverTest, StopCancelsAStartWaitingForUxPlaysVersionAndLeavesNoProcess) {
  env_.set("STANDIN_UXPLAY_PROBE_DELAY", "60");
  const std::uint16_t port = free_port();
  env_.set("VISTREL_VIDEO_PORT", std::to_string(port));
  frames_ = std::make_shared<FrameLog>();
  StartAnswer answer;
  receiver().start(core::StartOptions{"Living Room", true, std::nullopt}, recording_channel(frames_), answer.done());
  // Stopping before the probe's process exists would leave the cancelling of a running probe
  // untested, so the test waits until there is a child to end.
  ASSERT_TRUE(eventually([] { return !child_processes().empty(); })) << "the probe never ran";

  EXPECT_TRUE(receiver().stop()) << "a start on its way counts as a receiver stopped";
  ASSERT_TRUE(answer.given()) << "stop returned before the start was over";
  EXPECT_EQ(*answer.failure, "The start was cancelled.");
  EXPECT_TRUE(child_processes().empty()) << "the probe outlived the stop";
  EXPECT_FALSE(std::filesystem::exists(args_file_)) << "UxPlay was launched anyway";
  EXPECT_FALSE(port_accepts(port));
  EXPECT_TRUE(frames_->wait_for_destroyed());
  EXPECT_FALSE(receiver().status().running);
  EXPECT_FALSE(receiver().stop());

  // Nothing of the cancelled start is remembered: the next one asks again and runs.
  env_.set("STANDIN_UXPLAY_PROBE_DELAY", std::nullopt);
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_TRUE(receiver().status().running);
}

// Here no start is involved: the probe was asked for by learn_uxplay_version(). With a delay of 60
// seconds it cannot have ended by itself when shut_down() returns.
TEST_F(ReceiverTest, ShuttingDownEndsTheVersionProbeItStartedOnItsOwn) {
  env_.set("STANDIN_UXPLAY_PROBE_DELAY", "60");
  receiver().learn_uxplay_version();
  ASSERT_TRUE(eventually([] { return !child_processes().empty(); })) << "the probe never ran";
  receiver().shut_down();
  EXPECT_TRUE(child_processes().empty()) << "the probe outlived the exit";
  EXPECT_TRUE(app_->events().empty()) << "a cancelled probe told the page a version";
}

}  // namespace
}  // namespace vistrel::host
