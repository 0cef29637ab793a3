// Video through the whole chain: from the stand-in UxPlay to the page's
// channel, and its end.
#include "receiver_fixture.hpp"

namespace vistrel::host {
namespace {

// ---- video through the whole chain ---------------------------------------------------

TEST_F(ReceiverTest, VideoFromUxPlayReachesTheChannelAndItsEndIsAnnounced) {
  env_.set("STANDIN_UXPLAY_STREAM", "30");
  ASSERT_EQ(start(), std::nullopt);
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
  EXPECT_EQ(app_->count("video-close"), 1u);
}

// UxPlay up to 1.71 gives a silent phone up but keeps its video connection
// open on the last picture: its line alone tells the page the session ended.
TEST_F(ReceiverTest, APhoneUxPlayGivesUpEndsTheSessionWhileItsVideoStaysOpen) {
  env_.set("STANDIN_UXPLAY_RTP_REPLAY", (std::filesystem::path(VISTREL_TEST_SUPPORT_DIR) / ".." / "fixtures" /
                                      "real-uxplay" / "uxplay-1.62-vd.rtp").string());
  env_.set("STANDIN_UXPLAY_RTP_HOLD", "-1");
  env_.set("STANDIN_UXPLAY_PHONE_LOST", "3");
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(frames_->wait_for_messages(5));
  EXPECT_EQ(app_->count("video-close"), 0u);
  ASSERT_TRUE(app_->wait_for_count("video-close", 1)) << "the page was not sent back to waiting";
  EXPECT_TRUE(receiver().status().running);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
  const std::uint16_t port = video_port();
  EXPECT_TRUE(receiver().stop());
  expect_run_wound_down(port);
}

TEST_F(ReceiverTest, StopWhileMirroringClosesTheVideo) {
  env_.set("STANDIN_UXPLAY_STREAM", "-1");
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(frames_->wait_for_messages(5));
  const std::uint16_t port = video_port();

  EXPECT_TRUE(receiver().stop());
  ASSERT_TRUE(app_->wait_for_count("video-close", 1));
  expect_run_wound_down(port);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(app_->count("video-close"), 1u);
  EXPECT_EQ(app_->count("uxplay-exit"), 0u);
}

}  // namespace
}  // namespace vistrel::host
