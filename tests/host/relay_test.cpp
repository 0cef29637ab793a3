// The video and sound relays on real sockets: GStreamer's own H.264 payloader as the
// peer where the stream's content matters, hand-made RFC 4571 records where
// the test has to say exactly when a connection sends or ends.
#include "host/video_relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/rtp_depacketizer.hpp"
#include "host/receiver_state.hpp"
#include "host/sound_relay.hpp"
#include "test_doubles.hpp"
#include "test_pattern_stream.hpp"

namespace vistrel::host {
namespace {

using namespace vistrel::host::testing;
using Bytes = std::vector<std::uint8_t>;

// ---- a relay under test ------------------------------------------------------

// One relay with its own port, channel and recorded events. At the end of
// its scope it is stopped if the test did not, and its channel must then be
// released: nothing of it may outlive the test.
class Relay {
 public:
  Relay() {
    auto listening = platform::listen_loopback(0);
    if (!listening.ok()) throw std::runtime_error("no video port");
    auto& listener = listening.value();
    port = listener.local_port().value();
    start_video_relay(std::move(listener), stop_flag, page_only_sinks(app, frames));
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() {
    peers.clear();
    if (!stop_flag->stop.load()) stop();
    EXPECT_TRUE(frames->wait_for_destroyed()) << "the relay's channel was never released";
  }

  // Ends the relay the one way there is: the flag, then the wake-up connection.
  void stop() { end_relay_run(stop_flag, port); }

  // The relay thread has closed its listening socket.
  bool ended() {
    return eventually([&] { return !port_accepts(port); });
  }

  // A connection the test plays UxPlay on; answers its index in peers.
  std::size_t connect() {
    auto connected = platform::connect_loopback(port);
    EXPECT_TRUE(connected.ok());
    if (!connected.ok()) return 0;
    peers.push_back(std::move(connected.value()));
    return peers.size() - 1;
  }

  void send(std::size_t peer, const std::vector<Bytes>& records) {
    Bytes stream;
    for (const auto& record : records) stream.insert(stream.end(), record.begin(), record.end());
    EXPECT_TRUE(peers.at(peer).write_all(stream).ok());
  }

  void close(std::size_t peer) { peers.at(peer).close(); }

  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<FrameLog> frames = std::make_shared<FrameLog>();
  RelayRunPtr stop_flag = test_relay_run();
  std::uint16_t port = 0;
  std::vector<platform::Socket> peers;
};

// ---- hand-made RTP -------------------------------------------------------------

// One RFC 4571 record holding an RTP packet (version 2, payload type 96)
// that carries `nal` as a single NAL unit packet.
Bytes record(std::uint32_t timestamp, bool marker, const Bytes& nal, std::uint16_t sequence = 0) {
  Bytes packet = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0x00) | 96),
                  static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                  static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                  static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                  0x12, 0x34, 0x56, 0x78};
  packet.insert(packet.end(), nal.begin(), nal.end());
  Bytes framed(2 + packet.size());
  framed[0] = static_cast<std::uint8_t>(packet.size() >> 8);
  framed[1] = static_cast<std::uint8_t>(packet.size());
  std::copy(packet.begin(), packet.end(), framed.begin() + 2);
  return framed;
}

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x11};

// A key frame as UxPlay's payloader sends it: SPS, PPS, then the IDR slice
// with the marker.
std::vector<Bytes> key_frame(std::uint32_t timestamp) {
  return {record(timestamp, false, kSps), record(timestamp, false, kPps), record(timestamp, true, kIdr)};
}

std::vector<Bytes> delta_frame(std::uint32_t timestamp) { return {record(timestamp, true, kSlice)}; }

std::uint32_t message_timestamp(const Bytes& message) {
  return (std::uint32_t{message[1]} << 24) | (std::uint32_t{message[2]} << 16) | (std::uint32_t{message[3]} << 8) |
         std::uint32_t{message[4]};
}

// The NAL units of a frame message: its payload split at the four-byte
// start codes the relay writes (emulation prevention keeps 00 00 00 01 out
// of NAL units themselves).
std::vector<Bytes> nal_units(const Bytes& message) {
  std::vector<Bytes> units;
  const std::array<std::uint8_t, 4> start = {0, 0, 0, 1};
  auto at = std::search(message.begin() + core::kFrameHeaderBytes, message.end(), start.begin(), start.end());
  EXPECT_EQ(at, message.begin() + core::kFrameHeaderBytes) << "the access unit must begin with a start code";
  while (at != message.end()) {
    auto from = at + start.size();
    auto next = std::search(from, message.end(), start.begin(), start.end());
    units.emplace_back(from, next);
    at = next;
  }
  return units;
}

std::vector<int> nal_types(const Bytes& message) {
  std::vector<int> types;
  for (const auto& unit : nal_units(message)) types.push_back(unit.empty() ? -1 : unit[0] & 0x1F);
  return types;
}

// ---- GStreamer as the peer ---------------------------------------------------------

// Runs UxPlay's payloading chain (as the stand-in UxPlay does) and sends
// `frames` frames of 320x240 H.264 at 30 a second to `port` (-1: until stopped).
platform::Child start_gstreamer(std::uint16_t port, int frames, int mtu) {
  platform::ChildSpec spec;
  spec.program = "/usr/bin/gst-launch-1.0";
  spec.arguments = {"-q"};
  for (auto& argument : test_pattern_rtp(frames, 320, 240, 30, std::to_string(mtu))) {
    spec.arguments.push_back(std::move(argument));
  }
  spec.arguments.insert(spec.arguments.end(), {"!", "rtpstreampay", "!", "tcpclientsink", "host=127.0.0.1",
                                               "port=" + std::to_string(port), "sync=false"});
  spec.pipe_output = false;
  auto started = platform::spawn(spec);
  if (!started.ok()) {
    ADD_FAILURE() << "gst-launch-1.0: " << started.reason();
    return platform::Child();
  }
  return std::move(started.value().child);
}

// Exit code of a child that is expected to end by itself, killing it if it
// does not within a minute.
std::optional<std::int32_t> finish(platform::Child& child) {
  std::optional<std::int32_t> code;
  bool ended = eventually(
      [&] {
        auto polled = child.try_wait();
        if (polled.ok()) code = polled.value();
        return code.has_value();
      },
      std::chrono::seconds(60));
  if (!ended) (void)child.terminate_and_wait(1000);
  return code;
}

// ffprobe's count of the frames it could decode from an Annex B file.
std::optional<int> decoded_frames(const std::filesystem::path& file) {
  std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                        "-of csv=p=0 '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "ffprobe: " << output;
    return std::nullopt;
  }
  try {
    return std::stoi(output);
  } catch (const std::exception&) {
    ADD_FAILURE() << "ffprobe said: " << output;
    return std::nullopt;
  }
}

// ---- the stream's content --------------------------------------------------------

TEST(Relay, TurnsGStreamersH264IntoOneDecodableMessagePerFrame) {
  struct Case {
    const char* what;
    int mtu;
  };
  const std::vector<Case> cases = {
      {"whole NAL units, as UxPlay asks its payloader for", 60000},
      {"NAL units cut into FU-A fragments", 400},
  };
  constexpr int kFrames = 90;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Relay relay;
    platform::Child sender = start_gstreamer(relay.port, kFrames, c.mtu);
    ASSERT_EQ(finish(sender), 0) << "gst-launch-1.0 failed";
    ASSERT_TRUE(relay.app->wait_for_count("video-close", 1));
    const auto messages = relay.frames->messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kFrames));

    TempDir folder;
    const auto file = folder / "stream.h264";
    {
      std::ofstream out(file, std::ios::binary);
      for (const auto& message : messages)
        out.write(reinterpret_cast<const char*>(message.data() + core::kFrameHeaderBytes),
                  static_cast<std::streamsize>(message.size() - core::kFrameHeaderBytes));
    }
    EXPECT_EQ(decoded_frames(file), kFrames);

    std::size_t keys = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i));
      const auto& message = messages[i];
      auto types = nal_types(message);
      bool has_idr = std::find(types.begin(), types.end(), 5) != types.end();
      // x264 puts an access unit delimiter (9) in front of every frame and
      // its version SEI (6) into the first, and both x264 and the payloader
      // write the parameter sets before an IDR slice. What the page's
      // decoder relies on: every key frame opens with SPS, PPS and has only
      // parameter sets between them and its IDR slice.
      std::vector<int> essential;
      std::copy_if(types.begin(), types.end(), std::back_inserter(essential), [](int t) { return t != 9 && t != 6; });
      if (has_idr) {
        ++keys;
        EXPECT_EQ(message[0], core::kFrameFlagKey);
        ASSERT_GE(essential.size(), 3u);
        EXPECT_EQ((std::vector<int>(essential.begin(), essential.begin() + 2)), (std::vector<int>{7, 8}));
        auto first_slice = std::find_if(essential.begin(), essential.end(), [](int t) { return t != 7 && t != 8; });
        ASSERT_NE(first_slice, essential.end());
        EXPECT_EQ(*first_slice, 5);
        EXPECT_TRUE(std::all_of(first_slice, essential.end(), [](int t) { return t == 5; }));
      } else {
        EXPECT_EQ(message[0], 0);
        EXPECT_FALSE(essential.empty());
        EXPECT_TRUE(std::all_of(essential.begin(), essential.end(), [](int t) { return t == 1; }));
      }
      if (i > 0) {
        EXPECT_EQ(message_timestamp(message) - message_timestamp(messages[i - 1]), 3000u) << "one frame at 30/s";
      }
    }
    EXPECT_EQ(keys, static_cast<std::size_t>(kFrames / 30));
    EXPECT_EQ(messages[0][0], core::kFrameFlagKey);
  }
}

// ---- ending a relay ------------------------------------------------------------------

TEST(Relay, StopEndsTheRelayAndEveryConnectionOfItsRun) {
  Relay relay;
  platform::Child sender = start_gstreamer(relay.port, -1, 60000);
  ASSERT_TRUE(relay.frames->wait_for_messages(10));

  relay.stop();
  ASSERT_TRUE(relay.ended()) << "the video port still accepts connections";
  // The live connection is ended with the run, so the channel's end reaches
  // the page even while something keeps sending.
  ASSERT_TRUE(relay.frames->wait_for_destroyed()) << "a connection outlived the stop";
  EXPECT_EQ(relay.app->payloads("video-close"), std::vector<std::string>{"null"});
  const std::size_t at_release = relay.frames->size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.frames->size(), at_release) << "frames went on after the stop";
  (void)sender.terminate_and_wait(5000);
}

TEST(Relay, OnlyUxPlaysOwnConnectionsAreRead) {
  // The run belongs to another process (a stand-in's pid), so this test's
  // own connections are foreign to it, as another local user's would be.
  Relay relay;
  platform::ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.arguments = {"30"};
  spec.pipe_output = false;
  auto other = platform::spawn(spec);
  ASSERT_TRUE(other.ok());
  relay.stop_flag->uxplay_pid.store(other.value().child.pid());

  for (int i = 0; i < 20; ++i) {
    const std::size_t peer = relay.connect();
    relay.send(peer, key_frame(3000));
    // Closed unread: the peer sees the end of the stream.
    std::array<std::uint8_t, 1> byte{};
    auto read = relay.peers.at(peer).read_some(byte);
    EXPECT_TRUE(!read.ok() || read.value() == 0) << "connection " << i << " was kept";
    relay.close(peer);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.frames->size(), 0u) << "a foreign connection reached the page";
  EXPECT_TRUE(relay.app->events().empty()) << "a foreign connection made the page reset its video";
}

TEST(Relay, AtMostTwoConnectionsAreReadAtOnce) {
  Relay relay;
  for (std::uint32_t i = 0; i < 3; ++i) relay.connect();
  relay.send(0, key_frame(1000));
  relay.send(1, key_frame(2000));
  ASSERT_TRUE(relay.frames->wait_for_messages(2));
  std::array<std::uint8_t, 1> byte{};
  auto read = relay.peers.at(2).read_some(byte);
  EXPECT_TRUE(!read.ok() || read.value() == 0) << "a third connection was kept";
  relay.send(2, key_frame(3000));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.frames->size(), 2u);
  // Once one ends, a new one is taken again, as when a phone reconnects.
  relay.close(0);
  ASSERT_TRUE(relay.app->wait_for_count("video-close", 1));
  relay.send(relay.connect(), key_frame(4000));
  EXPECT_TRUE(relay.frames->wait_for_messages(3));
}

TEST(Relay, WakeUpConnectionIsClosedUnreadAndSendsNothing) {
  Relay relay;
  relay.stop();
  ASSERT_TRUE(relay.ended());
  ASSERT_TRUE(relay.frames->wait_for_destroyed());
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(relay.app->events().empty());
  EXPECT_EQ(relay.frames->size(), 0u);
}

TEST(Relay, ConnectionsAtTheSameTimeAreEachRelayedAndEachClosed) {
  Relay relay;
  const std::size_t older = relay.connect();
  const std::size_t newer = relay.connect();
  relay.send(older, key_frame(1000));
  ASSERT_TRUE(relay.frames->wait_for_messages(1));
  relay.send(newer, key_frame(7000));
  ASSERT_TRUE(relay.frames->wait_for_messages(2));
  relay.send(older, delta_frame(4000));
  ASSERT_TRUE(relay.frames->wait_for_messages(3));

  relay.close(older);
  ASSERT_TRUE(relay.app->wait_for_count("video-close", 1));
  relay.send(newer, delta_frame(10000));
  ASSERT_TRUE(relay.frames->wait_for_messages(4));
  EXPECT_EQ(relay.app->count("video-close"), 1u);

  relay.close(newer);
  ASSERT_TRUE(relay.app->wait_for_count("video-close", 2));

  std::vector<std::uint32_t> stamps;
  for (const auto& message : relay.frames->messages()) stamps.push_back(message_timestamp(message));
  EXPECT_EQ(stamps, (std::vector<std::uint32_t>{1000, 7000, 4000, 10000}));
  const auto messages = relay.frames->messages();
  EXPECT_EQ(nal_types(messages[1]), (std::vector<int>{7, 8, 5}));
  EXPECT_EQ(messages[1][0], core::kFrameFlagKey);
  EXPECT_EQ(nal_types(messages[3]), (std::vector<int>{1}));
  EXPECT_EQ(messages[3][0], 0);
}

TEST(Relay, FailedSendEndsThatConnectionOnly) {
  Relay relay;
  relay.frames->fail_sends(true);
  const std::size_t first = relay.connect();
  relay.send(first, key_frame(3000));
  ASSERT_TRUE(relay.app->wait_for_count("video-close", 1));
  EXPECT_EQ(relay.frames->failed_sends(), 1u);

  // The relay closed its end: UxPlay's side sees the end of the stream.
  std::array<std::uint8_t, 16> buffer{};
  auto read = relay.peers[first].read_some(buffer);
  EXPECT_TRUE(!read.ok() || read.value() == 0);

  // The relay itself goes on, and a later connection uses the same channel.
  relay.frames->fail_sends(false);
  const std::size_t second = relay.connect();
  relay.send(second, key_frame(6000));
  ASSERT_TRUE(relay.frames->wait_for_messages(1));
  EXPECT_EQ(message_timestamp(relay.frames->messages()[0]), 6000u);
  relay.close(second);
  ASSERT_TRUE(relay.app->wait_for_count("video-close", 2));
  EXPECT_FALSE(relay.frames->destroyed());
}

TEST(Relay, ConnectionClosedMidFrameDropsTheUnfinishedFrame) {
  Relay relay;
  const std::size_t peer = relay.connect();
  relay.send(peer, key_frame(3000));
  relay.send(peer, {record(6000, false, kSlice)});
  ASSERT_TRUE(relay.frames->wait_for_messages(1));
  relay.close(peer);
  ASSERT_TRUE(relay.app->wait_for_count("video-close", 1));
  EXPECT_EQ(relay.frames->size(), 1u);
}

// The channel is shared by the relay thread and its connection threads. It
// stays open while any of them runs and is released once the last has ended;
// the stop ends the connections still open.
TEST(RelayChannel, IsReleasedOnceTheRelayAndEveryConnectionHaveEnded) {
  struct Case {
    const char* what;
    std::size_t closed_before_stop;
  };
  const std::vector<Case> cases = {
      {"both close, then the stop", 2},
      {"one closes, the stop ends the other", 1},
      {"the stop ends both", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Relay relay;
    std::atomic<std::size_t> closes_at_release{99};
    relay.frames->on_destroy([&] { closes_at_release = relay.app->count("video-close"); });
    for (std::uint32_t i = 0; i < 2; ++i) relay.send(relay.connect(), key_frame(1000 * (i + 1)));
    ASSERT_TRUE(relay.frames->wait_for_messages(2)) << "both connections are being relayed";

    for (std::size_t i = 0; i < c.closed_before_stop; ++i) {
      relay.close(i);
      ASSERT_TRUE(relay.app->wait_for_count("video-close", i + 1));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(relay.frames->destroyed()) << "released while the relay still ran";
    relay.stop();
    ASSERT_TRUE(relay.ended());
    ASSERT_TRUE(relay.frames->wait_for_destroyed());
    EXPECT_EQ(closes_at_release.load(), 2u) << "both connections had ended before the release";
    EXPECT_EQ(relay.app->count("video-close"), 2u);
  }
}

// ---- the sound relay -------------------------------------------------------------

// Takes what the sound relay hands on, as the recorder would.
class SoundLog final : public SoundTap {
 public:
  bool wants_sound() const override { return true; }
  void on_sound_route(std::optional<std::string>) override {}
  void on_sound(const core::SharedBytes& samples) override {
    std::lock_guard lock(mutex_);
    bytes_.insert(bytes_.end(), samples->begin(), samples->end());
    ++packets_;
  }
  Bytes bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::size_t packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  Bytes bytes_;
  std::size_t packets_ = 0;
};

TEST(SoundRelay, HandsOnUxPlaysSoundBranchExactlyAndSkipsWhatIsNotWholeSamples) {
  auto listening = platform::listen_loopback(0);
  ASSERT_TRUE(listening.ok());
  auto& listener = listening.value();
  const std::uint16_t port = listener.local_port().value();
  auto run = test_relay_run();
  auto log = std::make_shared<SoundLog>();
  auto relay = start_sound_relay(run, std::move(listener), port, log);

  // The end of UxPlay's sound branch with our -artp tail, and beside it the
  // same samples into a file.
  TempDir folder;
  const auto source = folder / "source.raw";
  platform::ChildSpec spec;
  spec.program = "/usr/bin/gst-launch-1.0";
  // Live, as UxPlay is: a sender gone before its connection is checked would be turned away.
  spec.arguments = {"-q", "audiotestsrc", "is-live=true", "wave=sine", "num-buffers=100", "samplesperbuffer=441", "!",
                    "audio/x-raw,format=S16BE,rate=44100,channels=2", "!", "tee", "name=t", "!", "queue", "!",
                    "rtpL16pay", "pt=96", "!", "rtpstreampay", "!", "tcpclientsink", "host=127.0.0.1",
                    "port=" + std::to_string(port), "sync=false", "t.", "!", "queue", "!", "filesink",
                    "location=" + source.string()};
  auto started = platform::spawn(spec);
  ASSERT_TRUE(started.ok());
  auto& sender = started.value().child;
  ASSERT_EQ(finish(sender), 0) << "gst-launch-1.0 failed";
  std::ifstream in(source, std::ios::binary);
  const Bytes expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(expected.size(), 100u * 441 * 4);
  ASSERT_TRUE(eventually([&] { return log->bytes().size() >= expected.size(); }));
  EXPECT_TRUE(log->bytes() == expected) << "the samples came out changed";

  // Not RTP, a torn sample pair, and a packet of nothing but a header.
  const std::size_t before = log->packets();
  auto connected = platform::connect_loopback(port);
  ASSERT_TRUE(connected.ok());
  auto& peer = connected.value();
  Bytes stream = {0, 3, 1, 2, 3};
  for (const auto& payload : {Bytes{1, 2, 3, 4, 5, 6}, Bytes{}}) {
    const Bytes framed = record(0, false, payload);
    stream.insert(stream.end(), framed.begin(), framed.end());
  }
  // Kept open until read: only a connection UxPlay still holds is taken.
  ASSERT_TRUE(peer.write_all(stream).ok());
  ASSERT_TRUE(eventually([&] { return log->packets() == before + 1; }));
  peer.close();
  const Bytes all = log->bytes();
  EXPECT_EQ(Bytes(all.end() - 4, all.end()), (Bytes{1, 2, 3, 4}));
  // Its threads are its own: once it is gone, so is its port, at once.
  relay.reset();
  EXPECT_FALSE(port_accepts(port));
}

}  // namespace
}  // namespace vistrel::host
