// The UxPlay release at hand: the video and sound routes its version offers,
// and its output while it runs.
#include "receiver_fixture.hpp"

namespace vistrel::host {
namespace {

// ---- the UxPlay release at hand -------------------------------------------------

TEST_F(ReceiverTest, VideoRouteFollowsTheVersionUxPlayTells) {
  struct Case {
    std::string version;
    std::string option;  // where the video tail goes
  };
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
  explicit SoundRoutes(bool wanted) : wanted_(wanted) {}
  bool wants_sound() const override { return wanted_; }
  void on_sound_route(std::optional<std::string> reason) override {
    std::lock_guard lock(mutex_);
    routes_.push_back(reason.value_or("the sound comes"));
  }
  void on_sound(const core::SharedBytes& samples) override { sound_bytes_ += samples->size(); }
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
  sound_tap_ = tap;
  struct Case {
    std::string version;
    bool audio;
    std::string route;  // what the tap heard
  };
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
    ASSERT_EQ(artp != args.end(), c.route == "the sound comes");
    if (artp == args.end()) {
      EXPECT_TRUE(receiver().stop());
      continue;
    }
    ASSERT_NE(artp + 1, args.end());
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
  ASSERT_TRUE(eventually([&] {
    const std::size_t now = tap->sound_bytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first_run = tap->sound_bytes();
    return first_run > 0 && first_run == now;
  }, std::chrono::seconds(20))) << "the first UxPlay's sound did not arrive";

  std::filesystem::remove(pid_file_);
  write_file(crash, "");
  ASSERT_NE(uxplay_pid(), first);
  EXPECT_TRUE(eventually([&] { return tap->sound_bytes() >= 2 * first_run; }, std::chrono::seconds(20)))
      << "the restarted UxPlay's sound was not read: " << tap->sound_bytes() - first_run << " bytes after "
      << first_run << " from the first";
  EXPECT_TRUE(receiver().stop());
}

TEST_F(ReceiverTest, AnUntoldVersionGetsTheNewestRouteAndSaysSo) {
  env_.set("STANDIN_UXPLAY_VERSION_TEXT", "Segmentation fault\\n");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(uxplay_args()[3], "-vrtp");
  const auto lines = app_->payloads("uxplay-log");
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
    const std::uint16_t port = free_port();
    scope.set("VISTREL_VIDEO_PORT", std::to_string(port));
    app_->clear();
    receiver_.reset();
    ReceiverConfig config;
    config.paths = HostPaths{std::nullopt, dir_ / "data"};
    config.bonjour.probe = probe_;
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
  receiver(300);
  ASSERT_EQ(start(), std::nullopt);
  const int pid = uxplay_pid();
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
  EXPECT_TRUE(app_->wait_for_event(
      "uxplay-log", nlohmann::json("[UxPlay] UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.").dump(),
      2s));
  // The session line still counts: it is UxPlay's own shape.
  EXPECT_TRUE(app_->wait_for_count("video-close", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kExitWatchIntervalMs));
  EXPECT_TRUE(receiver().status().running);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
  const auto lines = app_->payloads("uxplay-log");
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
  const auto said = std::find(lines.begin(), lines.end(), "*** ERROR: Could not initialize dnssd library!: error 3");
  ASSERT_NE(said, lines.end());
  ASSERT_NE(said + 1, lines.end());
  EXPECT_EQ(*(said + 1), "UxPlay could not load Apple's Bonjour service, so iPhones cannot find this computer: "
                         "install Bonjour, then start the receiver again.");
  EXPECT_EQ(launches(lines), 1u) << "an exit with a status is not restarted";
}

}  // namespace
}  // namespace vistrel::host
