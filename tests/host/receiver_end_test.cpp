// How a run ends: a stop, UxPlay ending by itself, and UxPlay crashing.
#include "receiver_fixture.hpp"

namespace vistrel::host {
namespace {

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

    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(app_->count("uxplay-exit"), 0u) << "the old watcher reported the stopped UxPlay";
    EXPECT_TRUE(receiver().status().running);
    EXPECT_FALSE(process_gone(second));

    // The new UxPlay dies without being asked to stop: only its own
    // watcher may report that, and it does.
    ASSERT_EQ(::kill(second, SIGKILL), 0);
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
  ASSERT_EQ(receiver().start(core::StartOptions{"Kitchen", false, 30, true}, recording_channel(frames_)),
            std::nullopt);
  const Strings first_args = uxplay_args();
  const int first = uxplay_pid();
  const auto code = receiver().pairing_code();
  ASSERT_TRUE(code);
  ASSERT_TRUE(frames_->wait_for_messages(5));
  ASSERT_TRUE(app_->wait_for_count("video-close", 1));  // the first run's stream is over

  for (int crashes = 1; crashes <= 3; ++crashes) {
    SCOPED_TRACE("crash " + std::to_string(crashes));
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
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(receiver().stop());

  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(std::filesystem::exists(pid_file_)) << "UxPlay was started again after the stop";
  EXPECT_FALSE(receiver().status().running);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
  EXPECT_EQ(launches(log_lines(*app_)), 1u);
  expect_run_wound_down(port);
}

}  // namespace
}  // namespace vistrel::host
