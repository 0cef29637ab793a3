// The video relay over Winsock: RTP records in, frame messages out, the
// end-of-video event, and the stop flag with the wake-up connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/rtp_depacketizer.hpp"
#include "host/receiver_state.hpp"
#include "host/video_relay.hpp"
#include "windows_support.hpp"

namespace vistrel::host {
namespace {

using namespace windows_testing;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Records events and frame messages; waits are bounded for a busy machine.
class Recorder : public AppHandle, public FrameChannel {
 public:
  void emit(std::string_view event, std::string) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
    changed_.notify_all();
  }
  ChannelOffer offer(core::SharedBytes message) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(*message);
    changed_.notify_all();
    return ChannelOffer::queued;
  }
  bool send(core::SharedBytes message) override { return offer(std::move(message)) == ChannelOffer::queued; }
  template <typename Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return done(events_, frames_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<Bytes> frames_;
};

// One RFC 4571 record: an RTP packet (payload type 96) carrying `nal` whole.
Bytes record(std::uint32_t timestamp, bool marker, const Bytes& nal) {
  Bytes packet = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0x00) | 96), 0, 0,
                  static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                  static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                  0x12, 0x34, 0x56, 0x78};
  packet.insert(packet.end(), nal.begin(), nal.end());
  Bytes framed = {static_cast<std::uint8_t>(packet.size() >> 8), static_cast<std::uint8_t>(packet.size())};
  framed.insert(framed.end(), packet.begin(), packet.end());
  return framed;
}

std::uint32_t message_timestamp(const Bytes& message) {
  return (std::uint32_t{message[1]} << 24) | (std::uint32_t{message[2]} << 16) | (std::uint32_t{message[3]} << 8) |
         std::uint32_t{message[4]};
}

TEST(VideoRelay, FramesThenCloseThenStop) {
  auto listening = platform::listen_loopback(0, 128);
  ASSERT_TRUE(listening.ok());
  auto port = listening.value().local_port().value();
  auto recorder = std::make_shared<Recorder>();
  RelayRunPtr stop = test_relay_run();
  start_video_relay(std::move(listening.value()), stop,
                    std::make_shared<UnitFanOut>(std::vector<UnitSinkPtr>{std::make_shared<PageSink>(recorder, recorder)}));

  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80}, pps = {0x68, 0xCE, 0x3C, 0x80},
              idr = {0x65, 0x88, 0x84, 0x00, 0x21}, slice = {0x41, 0x9A, 0x02, 0x11};
  struct Frame {
    std::uint32_t timestamp;
    std::vector<Bytes> nals;
  };
  const std::vector<Frame> frames = {{3000, {sps, pps, idr}}, {6000, {slice}}, {9000, {slice}}};
  // Two connections one after the other, as a phone that stops and starts mirroring.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto connected = platform::connect_loopback(port);
    ASSERT_TRUE(connected.ok());
    auto& peer = connected.value();
    Bytes stream;
    for (const auto& frame : frames) {
      for (std::size_t i = 0; i < frame.nals.size(); ++i) {
        auto one = record(frame.timestamp, i + 1 == frame.nals.size(), frame.nals[i]);
        stream.insert(stream.end(), one.begin(), one.end());
      }
    }
    ASSERT_TRUE(peer.write_all(stream).ok());
    // UxPlay keeps its connection while it sends; the relay checks whose it
    // is on arrival, which a connection already closed would not pass.
    ASSERT_TRUE(recorder->wait([&](const auto&, const auto& sent) { return sent.size() >= frames.size() * round; }));
    peer.close();
    ASSERT_TRUE(recorder->wait([&](const auto& events, const auto&) {
      return std::count(events.begin(), events.end(), "video-close") == round;
    }));
  }
  recorder->wait([&](const auto&, const auto& sent) {
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(message_timestamp(sent[i]), frames[i % frames.size()].timestamp);
      EXPECT_GT(sent[i].size(), core::kFrameHeaderBytes);
    }
    return true;
  });

  // The stop: flag, then the wake-up connection; the relay lets go of the
  // channel and its listening socket, so the port is free again.
  end_relay_run(stop, port);
  bool released = false;
  for (int i = 0; i < 400 && !released; ++i) {
    released = recorder.use_count() == 1;
    if (!released) Sleep(25);
  }
  EXPECT_TRUE(released);
  EXPECT_TRUE(platform::listen_loopback(port, 128).ok());
}

}  // namespace
}  // namespace vistrel::host
