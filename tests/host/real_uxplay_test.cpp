// The system's own UxPlay, where there is one.
#include "receiver_fixture.hpp"

namespace vistrel::host {
namespace {

// ---- the real UxPlay --------------------------------------------------------------

// Debian 12's UxPlay (1.62) has no -vrtp: it gets the video tail through -vd,
// stays up and connects its video sink to the relay at once.
TEST(RealUxplay, Debian12ReleaseRunsWithTheRouteItsVersionOffers) {
  const std::filesystem::path real = "/usr/bin/uxplay";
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
  EXPECT_TRUE(echo.ends_with(" sync=false fakesrc num-buffers=0 -vs fakesink")) << echo;
  const auto at = echo.find(" port=");
  const auto port = static_cast<std::uint16_t>(std::stoul(echo.substr(at + 6)));

  EXPECT_TRUE(eventually([&] { return connected_to(port); })) << "UxPlay's video sink never connected";
  // Its first words reach the log while it runs, not when it ends.
  EXPECT_TRUE(app->wait_for_count("uxplay-log", 2, 5s)) << "nothing of UxPlay's output arrived while it ran";
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(receiver.status().running);
  EXPECT_EQ(app->count("uxplay-exit"), 0u);
  EXPECT_TRUE(receiver.stop());
  EXPECT_TRUE(frames->wait_for_destroyed());
  EXPECT_TRUE(child_processes().empty());
}

}  // namespace
}  // namespace vistrel::host
