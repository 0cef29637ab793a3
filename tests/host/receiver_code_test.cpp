// A code for new devices: drawn per start, UxPlay's password, never logged,
// and the register of paired devices.
#include "receiver_fixture.hpp"

namespace vistrel::host {
namespace {

// ---- a code for new devices ---------------------------------------------------

TEST_F(ReceiverTest, ACodeIsDrawnPerStartPassedToUxPlayAndNeverLogged) {
  struct Case {
    std::string version;
    bool as_password;  // else -pin
    bool keeps_register;
  };
  // The versions sit on both sides of each change: 1.72 is the first with a password, 1.68 the
  // first to keep a register, and 1.67 has only the pin.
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
    // The previous case's arguments and configuration copy must go before the start, or the reads
    // below could find them and check the wrong version.
    std::filesystem::remove(args_file_);
    std::filesystem::remove(config_copy);
    // The fourth option asks for a code. An empty answer means the start succeeded.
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
    // The checks below index the path and the permissions and take the text from the third line
    // on, so two lines must be there first.
    ASSERT_GE(read.size(), 2u);

    // Not on the command line, which any local user can read: UxPlay reads
    // it (as its password, or as -pin) from a file only this user can read.
    EXPECT_EQ(std::find(args.begin(), args.end(), "-pin"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), *code), args.end()) << "the code is on the command line";
    EXPECT_EQ(std::filesystem::path(read[0]).parent_path(), dir_ / "data");
    EXPECT_NE(std::filesystem::path(read[0]).filename(), "uxplayrc") << "the shared empty configuration was used";
    EXPECT_EQ(read[1], "600");
    // The text is this one line and nothing more, for example "pw 123456" for 1.73 or "pin 1234"
    // for 1.71.
    EXPECT_EQ(Strings(read.begin() + 2, read.end()), Strings{(c.as_password ? "pw " : "pin ") + *code});
    const auto reg = std::find(args.begin(), args.end(), "-reg");
    EXPECT_EQ(reg != args.end(), c.keeps_register);
    if (reg != args.end()) {
      // The register's path is the argument right after -reg, and it lies in the data folder, so
      // it is not tied to a single run as the private configuration is.
      EXPECT_EQ(*(reg + 1), (dir_ / "data" / "uxplay.register").string());
    }
    // Searches each payload for the digits anywhere in it, so a code inside a longer log line is
    // found too.
    for (const auto& event : app_->events()) {
      EXPECT_EQ(event.payload.find(*code), std::string::npos) << "the code reached the page's log: " << event.payload;
    }
    EXPECT_TRUE(receiver().stop());
    EXPECT_EQ(receiver().pairing_code(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(read[0])) << "the code outlived the run in " << read[0];
  }
}

TEST_F(ReceiverTest, APrivateConfigurationAnEarlierRunLeftIsRemovedAtStartUp) {
  // The application ended without removing its run's file (a crash, a power cut).
  const auto data = dir_ / "data";
  std::filesystem::create_directories(data);
  // Near misses that must survive: no suffix, another ending, upper-case letters, and 17 digits
  // instead of 16. The one name removed below has exactly 16 lower-case hexadecimal digits after
  // the dash.
  const Strings kept = {"uxplayrc", "uxplay.register", "uxplayrc-notes", "uxplayrc-0123456789ABCDEF",
                        "uxplayrc-0123456789abcdef0"};
  for (const auto& name : kept) write_file(data / name, "x\n");
  write_file(data / "uxplayrc-0123456789abcdef", "pw 123456\n");
  // Getting the receiver is enough to clear the old file away; no start is needed. The files
  // therefore have to be written before this call.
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
  // Read now, because the process id file is removed before the crash and the restarted run writes
  // its own.
  const int first = uxplay_pid();
  const auto code = receiver().pairing_code();
  ASSERT_TRUE(code);
  const auto config = wait_for_file(config_copy);
  ASSERT_TRUE(config);
  const Strings read = split_lines(*config);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2], "pw " + *code);

  // Whatever became of the file meanwhile, the restart writes it again:
  // without it UxPlay would read the user's ~/.uxplayrc and run without the code.
  std::filesystem::remove(read[0]);
  // With the first run's copy and process id gone, whatever the waits below find was written by
  // the restarted UxPlay. Both must be removed before the crash is set off, or the new run's files
  // could be deleted instead.
  std::filesystem::remove(config_copy);
  std::filesystem::remove(pid_file_);
  write_file(crash, "");
  EXPECT_NE(uxplay_pid(), first);
  const auto again = wait_for_file(config_copy);
  ASSERT_TRUE(again);
  // The restart uses the same path and the same code, so devices are still asked for the code the
  // page shows.
  EXPECT_EQ(split_lines(*again), (Strings{read[0], "600", "pw " + *code}));
  EXPECT_EQ(receiver().pairing_code(), code);

  EXPECT_TRUE(receiver().stop());
  EXPECT_FALSE(std::filesystem::exists(read[0])) << "the code outlived the run";
}

TEST_F(ReceiverTest, AStartThatCannotWriteThePasswordDownFailsAndStartsNothing) {
  // The data folder is a file, so the private configuration cannot be
  // written: the start says why, and UxPlay is not run without the code.
  write_file(dir_ / "data", "");
  // The code is asked for here, which is what makes the private configuration necessary and its
  // failed write a reason not to start.
  const auto failure =
      failure_text(receiver().start(core::StartOptions{"TV", true, std::nullopt, true}, recording_channel(frames_)));
  ASSERT_TRUE(failure);
  // Only the beginning is compared, since the file name goes on after the dash with a part that
  // the test does not know.
  EXPECT_TRUE(failure->starts_with("Could not write UxPlay's settings to " + (dir_ / "data").string() + "/uxplayrc-"))
      << *failure;
  EXPECT_FALSE(std::filesystem::exists(args_file_)) << "UxPlay was launched anyway";
  EXPECT_FALSE(receiver().status().running);
  // A failed start must let go of the channel it was given, just as a run that ends does.
  EXPECT_TRUE(frames_->wait_for_destroyed()) << "the failed start kept the channel";
  EXPECT_TRUE(eventually([] { return child_processes().empty(); }));
}

TEST_F(ReceiverTest, TheStatusSaysWhyNoCodeCanBeAskedForOnceTheVersionIsLearnt) {
  // One version for each answer: no code at all, a code for iPhones only, and a code for every
  // device.
  for (const std::string version : {"1.66", "1.67", "1.73"}) {
    SCOPED_TRACE(version);
    EnvScope scope;
    scope.set("STANDIN_UXPLAY_VERSION", version);
    uxplay_ = install_standin_uxplay(dir_ / ("bin-status-" + version));
    scope.set("VISTREL_UXPLAY", uxplay_.string());
    // Asking for the status never runs UxPlay: the version is not known yet.
    EXPECT_EQ(receiver().status().code_unavailable, std::nullopt);
    receiver().learn_uxplay_version();
    // The version is learnt in the background, so the test polls. Both loops share this one limit
    // of ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<std::string> reason;
    while (std::chrono::steady_clock::now() < deadline) {
      reason = receiver().status().code_unavailable;
      // Only 1.66 is expected to give a reason. For the other versions there is nothing to wait
      // for, so the loop ends after its first look.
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
    // The payload is JSON, so the version comes as a quoted string.
    EXPECT_EQ(told->payload, "\"" + version + "\"");
    // Without this the next round would find this round's event and stop waiting before its own
    // version was known.
    app_->clear();
    if (version == "1.66") {
      EXPECT_EQ(reason, "The installed UxPlay (version 1.66) cannot ask new devices for a code; UxPlay 1.67 or newer is "
                        "needed.");
      EXPECT_NE(core::encode_receiver_status(receiver().status()).find(R"("codeUnavailable":"The installed UxPlay)"),
                std::string::npos);
      // A release that cannot ask at all gets only the one explanation, not the note about iPhones
      // as well.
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
  EXPECT_EQ(receiver().start(core::StartOptions{"TV", true, std::nullopt, true}, recording_channel(frames_)),
            "The installed UxPlay (version 1.66) cannot ask new devices for a code; UxPlay 1.67 or newer is needed.");
  EXPECT_FALSE(std::filesystem::exists(args_file_));
  // Without the code it starts as before.
  EXPECT_EQ(start(), std::nullopt);
  const Strings args = uxplay_args();
  EXPECT_EQ(std::find(args.begin(), args.end(), "-pin"), args.end());
}

TEST_F(ReceiverTest, ForgettingPairedDevicesEmptiesTheRegister) {
  // Asked before any register has been written, so a missing one must count as already forgotten.
  EXPECT_EQ(receiver().forget_paired_devices(), std::nullopt) << "nothing to forget is no error";
  std::filesystem::create_directories(dir_ / "data");
  write_file(dir_ / "data" / "uxplay.register", "device-one\ndevice-two\n");
  EXPECT_EQ(receiver().forget_paired_devices(), std::nullopt);
  EXPECT_EQ(read_file(dir_ / "data" / "uxplay.register"), "");
}

}  // namespace
}  // namespace vistrel::host
