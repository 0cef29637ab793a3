// Loopback TCP through Winsock: the video port and the wake-up connection.
#include <gtest/gtest.h>

#include <thread>

#include "windows_support.hpp"

namespace vistrel::platform {
namespace {

using namespace windows_testing;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A system-chosen port is read back, accepts a connection, and carries bytes
// both ways; a peer's close reads as 0.
TEST(Loopback, ListenAcceptConnectRoundTrip) {
  auto listening = listen_loopback(0, 128);
  ASSERT_TRUE(listening.ok()) << listening.reason();
  auto& listener = listening.value();
  auto port = listener.local_port();
  ASSERT_TRUE(port.ok());
  ASSERT_NE(port.value(), 0);

  std::string big(300000, 'v');  // more than the socket buffers hold at once
  std::thread client([p = port.value(), &big] {
    auto connected = connect_loopback(p);
    ASSERT_TRUE(connected.ok()) << connected.reason();
    auto& socket = connected.value();
    auto hello = bytes_of("hello");
    ASSERT_TRUE(socket.write_all(hello).ok());
    auto payload = bytes_of(big);
    auto sent = socket.write_all(payload);
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent.value(), big.size());
    std::vector<std::uint8_t> answer(16);
    auto read = socket.read_some(answer);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + read.value()), "ok");
  });

  auto accepted = listener.accept();
  ASSERT_TRUE(accepted.ok()) << accepted.reason();
  auto& connection = accepted.value();
  std::string received;
  std::vector<std::uint8_t> buffer(65536);
  while (received.size() < 5 + big.size()) {
    auto read = connection.read_some(buffer);
    ASSERT_TRUE(read.ok());
    ASSERT_GT(read.value(), 0u);
    received.append(buffer.begin(), buffer.begin() + read.value());
  }
  EXPECT_EQ(received, "hello" + big);
  ASSERT_TRUE(connection.write_all(bytes_of("ok")).ok());
  client.join();
  auto after_close = connection.read_some(buffer);
  ASSERT_TRUE(after_close.ok());
  EXPECT_EQ(after_close.value(), 0u);
}

// The wake-up connection: a connection that is closed at once still makes a
// blocked accept return.
TEST(Loopback, ConnectAndCloseWakesABlockedAccept) {
  auto listening = listen_loopback(0, 128);
  ASSERT_TRUE(listening.ok());
  auto& listener = listening.value();
  auto port = listener.local_port().value();
  bool woke = false;
  std::thread waiter([&] {
    auto accepted = listener.accept();
    woke = accepted.ok();
  });
  { auto wake = connect_loopback(port); }
  waiter.join();
  EXPECT_TRUE(woke);
}

struct FailureCase {
  const char* name;
  bool keep_listener;  // true: the port is in use; false: nobody listens
  bool listen;         // what the test tries on that port
  int code;
};

class LoopbackFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoopbackFailures, ReportTheWinsockError) {
  auto first = listen_loopback(0, 128);
  ASSERT_TRUE(first.ok());
  auto port = first.value().local_port().value();
  if (!GetParam().keep_listener) first.value().close();
  auto attempt = GetParam().listen ? Outcome<Socket>(listen_loopback(port, 128)) : connect_loopback(port);
  ASSERT_FALSE(attempt.ok());
  const auto& error = attempt.failure();
  EXPECT_EQ(error.os_code, GetParam().code);
  std::string suffix = " (os error " + std::to_string(GetParam().code) + ")";
  EXPECT_TRUE(error.reason.ends_with(suffix)) << error.reason;
  EXPECT_GT(error.reason.size(), suffix.size()) << error.reason;
}

INSTANTIATE_TEST_SUITE_P(Table, LoopbackFailures,
                         ::testing::Values(FailureCase{"port_in_use", true, true, WSAEADDRINUSE},
                                           FailureCase{"nobody_listening", false, false, WSAECONNREFUSED}),
                         [](const auto& info) { return std::string(info.param.name); });

// The video port's socket must not leak into UxPlay: a child started while
// it is open cannot keep the port bound after the host closes it.
TEST(Loopback, ListenerIsNotInheritedByChildren) {
  auto listening = listen_loopback(0, 128);
  ASSERT_TRUE(listening.ok());
  auto port = listening.value().local_port().value();
  auto child = spawn_standin({{"STANDIN_UXPLAY_STDOUT", "up\\n"}});
  std::vector<std::uint8_t> buffer(8);
  ASSERT_TRUE(child.stdout_reader.read(buffer).ok());
  listening.value().close();
  auto again = listen_loopback(port, 128);
  EXPECT_TRUE(again.ok()) << again.reason();
  (void)child.child.terminate_and_wait(0);
}

}  // namespace
}  // namespace vistrel::platform
