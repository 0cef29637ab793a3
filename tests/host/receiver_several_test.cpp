// Several receivers in one run, one phone each: each its own UxPlay, told
// apart on the network, restarted alone after a crash, one code for all,
// the page's sound, and the phones' names.
#include <csignal>
#include <set>

#include "core/receiver_set.hpp"
#include "receiver_fixture.hpp"

namespace vistrel::host {
namespace {

class SeveralReceiversTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    // The stand-in puts each receiver's name into its files' names.
    env_.set("STANDIN_UXPLAY_ARGS_FILE", (dir_ / "args-{name}").string());
    env_.set("STANDIN_UXPLAY_PID_FILE", (dir_ / "pid-{name}").string());
  }

  std::vector<std::shared_ptr<FrameLog>> logs_;
  std::vector<std::shared_ptr<FrameLog>> sound_logs_;

  // Starts `phones` receivers named from `name`, each with a channel of its own.
  std::optional<std::string> start_several(unsigned phones, core::StartOptions options = {"Living Room", false},
                                           bool with_sound_channels = false) {
    options.phones = phones;
    ReceiverChannels channels;
    logs_.clear();
    sound_logs_.clear();
    for (unsigned number = 1; number <= phones; ++number) {
      forget_files(number, options.name);
      logs_.push_back(std::make_shared<FrameLog>());
      channels.frames.push_back(recording_channel(logs_.back()));
      if (with_sound_channels) {
        sound_logs_.push_back(std::make_shared<FrameLog>());
        channels.sounds.push_back(recording_channel(sound_logs_.back()));
      }
    }
    return failure_text(receiver().start(options, std::move(channels)));
  }

  std::string file_name(const char* what, unsigned number, const std::string& name = "Living Room") {
    return std::string(what) + "-" + core::receiver_name(name, number);
  }
  void forget_files(unsigned number, const std::string& name = "Living Room") {
    std::filesystem::remove(dir_ / file_name("args", number, name));
    std::filesystem::remove(dir_ / file_name("pid", number, name));
  }
  Strings args_of(unsigned number) {
    auto text = wait_for_file(dir_ / file_name("args", number));
    EXPECT_TRUE(text) << "receiver " << number << " never started";
    return text ? split_lines(*text) : Strings{};
  }
  int pid_of(unsigned number) {
    auto text = wait_for_file(dir_ / file_name("pid", number));
    EXPECT_TRUE(text) << "receiver " << number << " never started";
    return text ? std::stoi(*text) : -1;
  }
};

// The value after `option` in `args`, or "" when the option is not there
// (nullopt when it is the last argument).
std::optional<std::string> value_after(const Strings& args, const std::string& option) {
  auto found = std::find(args.begin(), args.end(), option);
  if (found == args.end()) return "";
  if (found + 1 == args.end()) return std::nullopt;
  return *(found + 1);
}

TEST_F(SeveralReceiversTest, EachReceiverRunsItsOwnUxPlayUnderItsOwnNameAndDeviceIdKeptAcrossStarts) {
  ASSERT_EQ(start_several(3), std::nullopt);
  std::set<std::uint16_t> ports;
  std::vector<std::string> ids;
  for (unsigned number = 1; number <= 3; ++number) {
    SCOPED_TRACE(number);
    const Strings args = args_of(number);
    EXPECT_EQ(value_after(args, "-n"), core::receiver_name("Living Room", number));
    ports.insert(vrtp_port(args).value_or(0));
    const auto id = value_after(args, "-m");
    ASSERT_TRUE(id);
    if (number == 1) {
      EXPECT_EQ(*id, "") << "the first keeps UxPlay's own device ID, which paired phones know";
    } else {
      EXPECT_TRUE(core::is_device_id(*id)) << *id;
      ids.push_back(*id);
    }
  }
  EXPECT_EQ(ports.size(), 3u) << "each receiver needs a video port of its own";
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 2u);
  EXPECT_EQ(receiver().run_description().names, (Strings{"Living Room", "Living Room 2", "Living Room 3"}));

  // Each UxPlay's lines, the command echo too, come named when several run.
  for (unsigned number = 1; number <= 3; ++number) {
    const std::string echo = "[" + core::receiver_name("Living Room", number) + "] $ ";
    EXPECT_TRUE(eventually([&] {
      return count_if_line(log_lines(*app_), [&](const std::string& line) { return line.starts_with(echo); }) == 1;
    })) << echo;
  }
  EXPECT_EQ(launches(log_lines(*app_)), 0u) << "an echo without its receiver's name";

  const std::vector<int> pids = {pid_of(1), pid_of(2), pid_of(3)};
  EXPECT_TRUE(receiver().stop());
  for (const int pid : pids) EXPECT_TRUE(process_gone(pid)) << "a UxPlay outlived the stop";
  for (const auto& log : logs_) EXPECT_TRUE(log->wait_for_destroyed()) << "a receiver's channel was not released";

  // The next start, even with fewer receivers, brings the same devices back.
  ASSERT_EQ(start_several(2), std::nullopt);
  EXPECT_EQ(value_after(args_of(2), "-m"), ids[0]);
  EXPECT_TRUE(receiver().stop());
  ASSERT_EQ(start_several(3), std::nullopt);
  EXPECT_EQ(value_after(args_of(3), "-m"), ids[1]);
  EXPECT_TRUE(receiver().stop());
}

TEST_F(SeveralReceiversTest, AReleaseWithoutDeviceIdAddressesDrawsOneAtEachStart) {
  env_.set("STANDIN_UXPLAY_VERSION", "1.66");
  ASSERT_EQ(start_several(2), std::nullopt);
  const Strings second = args_of(2);
  EXPECT_EQ(second.back(), "-m") << "1.62 to 1.66 take -m without an address";
  EXPECT_EQ(value_after(args_of(1), "-m"), "");
  EXPECT_TRUE(receiver().stop());
}

TEST_F(SeveralReceiversTest, AStartNeedsAChannelForEachReceiver) {
  core::StartOptions options{"Living Room", false};
  options.phones = 2;
  const std::string refused = "Each of the 2 receivers needs a channel of its own.";
  EXPECT_EQ(failure_text(receiver().start(options, recording_channel(frames_))), refused);
  ReceiverChannels wrong_sounds{{recording_channel(frames_), recording_channel(frames_)}, {recording_channel(frames_)}};
  EXPECT_EQ(failure_text(receiver().start(options, std::move(wrong_sounds))), refused);
  EXPECT_FALSE(receiver().status().running);
}

TEST_F(SeveralReceiversTest, ACrashedReceiverIsRestartedAloneWhileTheOthersGoOn) {
  env_.set("STANDIN_UXPLAY_CRASH_FILE", (dir_ / "crash-{name}").string());
  env_.set("STANDIN_UXPLAY_STREAM", "-1");
  ASSERT_EQ(start_several(2), std::nullopt);
  const int first = pid_of(1);
  const int second = pid_of(2);
  const Strings second_args = args_of(2);
  ASSERT_TRUE(logs_[0]->wait_for_messages(3));
  ASSERT_TRUE(logs_[1]->wait_for_messages(3));

  forget_files(2);
  write_file(dir_ / "crash-Living Room 2", "");
  const int restarted = pid_of(2);
  EXPECT_NE(restarted, second);
  EXPECT_EQ(args_of(2), second_args) << "restarted as it was, on the same video port";
  ASSERT_TRUE(app_->wait_for_count("video-close", 1));
  EXPECT_EQ(app_->payloads("video-close").front(), "2") << "only the second receiver's tile goes";
  EXPECT_FALSE(process_gone(first)) << "the first receiver was touched";
  const std::size_t before = logs_[1]->size();
  EXPECT_TRUE(logs_[1]->wait_for_messages(before + 3)) << "the restarted UxPlay's video did not arrive";
  const std::size_t first_before = logs_[0]->size();
  EXPECT_TRUE(logs_[0]->wait_for_messages(first_before + 3)) << "the first receiver stopped mirroring";
  EXPECT_EQ(count_if_line(log_lines(*app_),
                          [](const std::string& line) {
                            return line == "[Living Room 2] UxPlay stopped unexpectedly (signal 11, SIGSEGV); "
                                           "restarting it.";
                          }),
            1u);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);

  // A receiver that ends other than by a crash ends the run: the page shows
  // the receiver stopped, and no UxPlay is left.
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  ASSERT_TRUE(app_->wait_for_count("uxplay-exit", 1));
  EXPECT_EQ(app_->payloads("uxplay-exit"), Strings{"143"});
  EXPECT_TRUE(eventually([&] { return process_gone(restarted); })) << "the second UxPlay outlived the run";
  EXPECT_FALSE(receiver().status().running);
  EXPECT_EQ(count_if_line(log_lines(*app_),
                          [](const std::string& line) {
                            return line == "[Living Room] UxPlay ended (code 143), so every receiver was stopped.";
                          }),
            1u);
}

TEST_F(SeveralReceiversTest, PhonesAreNamedAsUxPlayReportsThemAndWrongAnswersCountForAll) {
  // Standard error is written at once (standard output only at the end).
  env_.set("STANDIN_UXPLAY_STDERR",
           "Initialized server socket(s)\\n"
           "connection request from Phone (at) {name} (iPhone14,2) with deviceID = 7A:11:22:33:44:55\\n"
           "*** authentication failure: count = 1\\n*** authentication failure: count = 2\\n");
  env_.set("STANDIN_UXPLAY_CONFIG_COPY", (dir_ / "config-{name}").string());
  core::StartOptions options{"Living Room", false};
  options.require_code = true;
  std::filesystem::remove(dir_ / file_name("config", 1));
  ASSERT_EQ(start_several(2, options), std::nullopt);
  // The code of the first launch, as UxPlay read it (the receiver may have
  // drawn the next by now; UxPlay gets it only after a pause of a second).
  const auto first_config = wait_for_file(dir_ / file_name("config", 1));
  ASSERT_TRUE(first_config);
  const Strings read = split_lines(*first_config);
  ASSERT_EQ(read.size(), 3u);
  const std::optional<std::string> first_code = read[2].substr(3);

  ASSERT_TRUE(app_->wait_for_count("phone-connected", 2));
  std::set<std::string> named;
  for (const auto& payload : app_->payloads("phone-connected")) named.insert(payload);
  EXPECT_EQ(named, (std::set<std::string>{R"({"name":"Phone (at) Living Room","receiver":1})",
                                          R"({"name":"Phone (at) Living Room 2","receiver":2})"}));

  // Four wrong answers over both receivers: the third calls for one new code
  // for both; the fourth came from a UxPlay whose code was on its way out.
  ASSERT_TRUE(app_->wait_for_count("pairing-code", 1));
  const std::string new_code = text_of(app_->payloads("pairing-code").front());
  EXPECT_NE(new_code, *first_code);
  for (unsigned number = 1; number <= 2; ++number) {
    SCOPED_TRACE(number);
    const auto config = dir_ / file_name("config", number);
    EXPECT_TRUE(eventually(
        [&] {
          auto text = read_file(config);
          return text && text->find("pw " + new_code) != std::string::npos;
        },
        5s))
        << "receiver " << number << " does not run with the new code";
  }
  EXPECT_TRUE(receiver().status().running);
  EXPECT_TRUE(receiver().stop());
}

TEST_F(SeveralReceiversTest, ThePageGetsEachPhonesSoundWhereUxPlayCanHandItOver) {
  env_.set("STANDIN_UXPLAY_SOUND", "30");
  ASSERT_EQ(start_several(2, {"Living Room", true}, true), std::nullopt);
  EXPECT_TRUE(receiver().run_description().page_sound);
  for (unsigned number = 1; number <= 2; ++number) {
    SCOPED_TRACE(number);
    const Strings args = args_of(number);
    const auto sound = value_after(args, "-artp");
    ASSERT_TRUE(sound);
    EXPECT_TRUE(sound->starts_with("pt=96 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=")) << *sound;
    EXPECT_EQ(sound->find("autoaudiosink"), std::string::npos) << "UxPlay plays no phone's sound itself";
    ASSERT_TRUE(sound_logs_[number - 1]->wait_for_messages(10));
    for (const auto& message : sound_logs_[number - 1]->messages()) {
      EXPECT_EQ(message.size() % 4, 0u) << "whole stereo 16-bit frames only";
    }
  }
  EXPECT_TRUE(receiver().stop());

  // A UxPlay that cannot hand the sound over plays every phone's itself.
  env_.set("STANDIN_UXPLAY_VERSION", "1.72");
  uxplay_ = install_standin_uxplay(dir_ / "bin-1.72");  // a new program: its version is learnt anew
  env_.set("VISTREL_UXPLAY", uxplay_.string());
  ASSERT_EQ(start_several(2, {"Living Room", true}, true), std::nullopt);
  EXPECT_FALSE(receiver().run_description().page_sound);
  EXPECT_EQ(value_after(args_of(2), "-artp"), "");
  EXPECT_TRUE(receiver().stop());
}

}  // namespace
}  // namespace vistrel::host
