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
  ASSERT_TRUE(ok(listening)) << std::get<SystemError>(listening).message;
  auto& listener = std::get<Socket>(listening);
  auto port = listener.local_port();
  ASSERT_TRUE(ok(port));
  ASSERT_NE(std::get<std::uint16_t>(port), 0);

  std::string big(300000, 'v');  // more than the socket buffers hold at once
  std::thread client([p = std::get<std::uint16_t>(port), &big] {
    auto connected = connect_loopback(p);
    ASSERT_TRUE(ok(connected)) << std::get<SystemError>(connected).message;
    auto& socket = std::get<Socket>(connected);
    auto hello = bytes_of("hello");
    ASSERT_TRUE(ok(socket.write_all(hello)));
    auto payload = bytes_of(big);
    auto sent = socket.write_all(payload);
    ASSERT_TRUE(ok(sent));
    EXPECT_EQ(std::get<std::size_t>(sent), big.size());
    std::vector<std::uint8_t> answer(16);
    auto read = socket.read_some(answer);
    ASSERT_TRUE(ok(read));
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + std::get<std::size_t>(read)), "ok");
  });

  auto accepted = listener.accept();
  ASSERT_TRUE(ok(accepted)) << std::get<SystemError>(accepted).message;
  auto& connection = std::get<Socket>(accepted);
  std::string received;
  std::vector<std::uint8_t> buffer(65536);
  while (received.size() < 5 + big.size()) {
    auto read = connection.read_some(buffer);
    ASSERT_TRUE(ok(read));
    ASSERT_GT(std::get<std::size_t>(read), 0u);
    received.append(buffer.begin(), buffer.begin() + std::get<std::size_t>(read));
  }
  EXPECT_EQ(received, "hello" + big);
  ASSERT_TRUE(ok(connection.write_all(bytes_of("ok"))));
  client.join();
  auto after_close = connection.read_some(buffer);
  ASSERT_TRUE(ok(after_close));
  EXPECT_EQ(std::get<std::size_t>(after_close), 0u);
}

// The wake-up connection: a connection that is closed at once still makes a
// blocked accept return.
TEST(Loopback, ConnectAndCloseWakesABlockedAccept) {
  auto listening = listen_loopback(0, 128);
  ASSERT_TRUE(ok(listening));
  auto& listener = std::get<Socket>(listening);
  auto port = std::get<std::uint16_t>(listener.local_port());
  bool woke = false;
  std::thread waiter([&] {
    auto accepted = listener.accept();
    woke = ok(accepted);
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
  ASSERT_TRUE(ok(first));
  auto port = std::get<std::uint16_t>(std::get<Socket>(first).local_port());
  if (!GetParam().keep_listener) std::get<Socket>(first).close();
  auto attempt = GetParam().listen ? Result<Socket>(listen_loopback(port, 128)) : connect_loopback(port);
  ASSERT_FALSE(ok(attempt));
  const auto& error = std::get<SystemError>(attempt);
  EXPECT_EQ(error.code, GetParam().code);
  std::string suffix = " (os error " + std::to_string(GetParam().code) + ")";
  EXPECT_TRUE(error.message.ends_with(suffix)) << error.message;
  EXPECT_GT(error.message.size(), suffix.size()) << error.message;
}

INSTANTIATE_TEST_SUITE_P(Table, LoopbackFailures,
                         ::testing::Values(FailureCase{"port_in_use", true, true, WSAEADDRINUSE},
                                           FailureCase{"nobody_listening", false, false, WSAECONNREFUSED}),
                         [](const auto& info) { return std::string(info.param.name); });

// The video port's socket must not leak into UxPlay: a child started while
// it is open cannot keep the port bound after the host closes it.
TEST(Loopback, ListenerIsNotInheritedByChildren) {
  auto listening = listen_loopback(0, 128);
  ASSERT_TRUE(ok(listening));
  auto port = std::get<std::uint16_t>(std::get<Socket>(listening).local_port());
  auto child = spawn_standin({{"STANDIN_UXPLAY_STDOUT", "up\\n"}});
  std::vector<std::uint8_t> buffer(8);
  ASSERT_TRUE(ok(child.stdout_reader.read(buffer)));
  std::get<Socket>(listening).close();
  auto again = listen_loopback(port, 128);
  EXPECT_TRUE(ok(again)) << std::get<SystemError>(again).message;
  (void)child.child.terminate_and_wait(0);
}

}  // namespace
}  // namespace vistrel::platform
