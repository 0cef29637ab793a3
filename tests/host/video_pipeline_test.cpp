// The run's sinks: every unit reaches each of them as the same bytes, a page
// that is behind loses units only up to a key frame, and a page that has
// gone ends the stream.
#include <gtest/gtest.h>

#include "host/video_pipeline.hpp"
#include "test_doubles.hpp"

namespace vistrel::host {
namespace {

using namespace vistrel::host::testing;

core::AccessUnit unit(bool key, std::uint8_t tag) {
  return core::AccessUnit({static_cast<std::uint8_t>(key ? core::kFrameFlagKey : 0), 0, 0, 0, tag, 0, 0, 0, 1, 0x41, tag});
}

// Keeps what it is given, as the recorder does: by reference.
class KeepingSink final : public UnitSink {
 public:
  bool push(const core::AccessUnit& unit) override {
    kept.push_back(unit);
    return true;
  }
  void start() override { ++starts; }
  void end() override { ++ends; }
  std::vector<core::AccessUnit> kept;
  int starts = 0;
  int ends = 0;
};

TEST(UnitFanOut, EverySinkHoldsTheSameBytesAndHearsTheStreamsStartAndEnd) {
  auto app = std::make_shared<RecordingApp>();
  auto frames = std::make_shared<FrameLog>();
  auto keeper = std::make_shared<KeepingSink>();
  UnitFanOut sinks({keeper, std::make_shared<PageSink>(app, recording_channel(frames))});
  sinks.start();
  const core::AccessUnit first = unit(true, 1);
  EXPECT_TRUE(sinks.push(first));
  EXPECT_TRUE(sinks.push(unit(false, 2)));
  sinks.end();

  ASSERT_EQ(keeper->kept.size(), 2u);
  EXPECT_EQ(keeper->kept[0].message().get(), first.message().get()) << "the unit was copied";
  EXPECT_EQ(keeper->starts, 1);
  EXPECT_EQ(keeper->ends, 1);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ(frames->messages()[0], *first.message());
  EXPECT_EQ(app->count("video-close"), 1u);
}

TEST(PageSink, APageThatIsBehindLosesUnitsUpToTheNextKeyFrameItHasRoomFor) {
  auto app = std::make_shared<RecordingApp>();
  auto frames = std::make_shared<FrameLog>();
  PageSink page(app, recording_channel(frames));
  struct Step {
    bool full;  // the channel's queue is full when the unit comes
    bool key;
    bool reaches_page;
  };
  const std::vector<Step> steps = {
      {false, true, true},   // the stream's key frame
      {false, false, true},
      {true, false, false},  // the page falls behind: this unit is lost ...
      {false, false, false}, // ... and so is every unit after it that needs it,
      {true, true, false},   // a key frame while still full too,
      {false, false, false},
      {false, true, true},   // until a key frame finds room
      {false, false, true},
  };
  std::size_t reached = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    frames->refuse_as_full(steps[i].full);
    EXPECT_TRUE(page.push(unit(steps[i].key, static_cast<std::uint8_t>(i)))) << "step " << i;
    if (steps[i].reaches_page) ++reached;
    EXPECT_EQ(frames->size(), reached) << "step " << i;
  }
  EXPECT_EQ(page.units_left_out(), 4u);
}

TEST(PageSink, APageThatHasGoneEndsTheStreamButNotTheOtherSinks) {
  auto app = std::make_shared<RecordingApp>();
  auto frames = std::make_shared<FrameLog>();
  auto keeper = std::make_shared<KeepingSink>();
  UnitFanOut sinks({keeper, std::make_shared<PageSink>(app, recording_channel(frames))});
  EXPECT_TRUE(sinks.push(unit(true, 1)));
  frames->fail_sends(true);
  EXPECT_FALSE(sinks.push(unit(false, 2)));
  EXPECT_EQ(keeper->kept.size(), 2u) << "the other sinks still had the unit";
}

}  // namespace
}  // namespace vistrel::host
