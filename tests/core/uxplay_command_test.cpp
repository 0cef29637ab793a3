#include "core/uxplay_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using Strings = std::vector<std::string>;

TEST(UxplayArguments, AddAudioAndFrameRateSwitchesOnlyWhenAsked) {
  const Strings base = {
      "-n", "Living Room", "-nh", "-vrtp",
      "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=5000 "
      "sync=false"};
  auto with = [&](Strings tail) {
    Strings all = base;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* what;
    bool audio;
    std::optional<std::uint32_t> fps;
    Strings args;
  };
  const std::vector<Case> cases = {
      {"audio, default frame rate", true, std::nullopt, base},
      {"no audio, default frame rate", false, std::nullopt, with({"-as", "0"})},
      {"audio, 30 fps", true, 30u, with({"-fps", "30"})},
      {"no audio, 60 fps", false, 60u, with({"-as", "0", "-fps", "60"})},
      {"zero fps is passed on", true, 0u, with({"-fps", "0"})},
      {"largest fps written out", true, 4294967295u, with({"-fps", "4294967295"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uxplay_arguments(StartOptions{"Living Room", c.audio, c.fps}, 5000), c.args);
  }
}

TEST(UxplayArguments, CarryTheNameAndPortVerbatim) {
  struct Case {
    std::string name;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"TV \"Den\" \\ ;$x", 1},
      {"K\xC3\xBC\x63he", 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Strings args = uxplay_arguments(StartOptions{c.name, true, std::nullopt}, c.port);
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[1], c.name);
    EXPECT_EQ(args[4], "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink "
                       "host=127.0.0.1 port=" + std::to_string(c.port) + " sync=false");
  }
}

TEST(CommandEcho, JoinsProgramAndArgumentsWithSingleSpacesUnquoted) {
  struct Case {
    std::string program;
    Strings args;
    std::string echo;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/uxplay", {"-n", "Living Room", "-nh"}, "$ /usr/bin/uxplay -n Living Room -nh"},
      {"C:\\Program Files\\uxplay.exe", {"-as", "0"}, "$ C:\\Program Files\\uxplay.exe -as 0"},
      {"uxplay", {}, "$ uxplay"},
      {"uxplay", {"", "x"}, "$ uxplay  x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo);
    EXPECT_EQ(command_echo(c.program, c.args), c.echo);
  }
}

TEST(RequestedVideoPort, AcceptsOnlyAPlainDecimal16BitNumber) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0},
      {"5000", 5000},
      {"+5000", 5000},
      {"0", 0},
      {"65535", 65535},
      {"0080", 80},
      {"000000000000000000000000443", 443},
      {"65536", 0},
      {"70000", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"abc", 0},
      {"-1", 0},
      {"-0", 0},
      {" 5000", 0},
      {"5000 ", 0},
      {"+", 0},
      {"++5", 0},
      {"5x", 0},
      {"0x50", 0},
      {"5e3", 0},
      {std::string("50\0", 3), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? testing::PrintToString(*c.value) : "(unset)");
    const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(requested_video_port(value), c.port);
  }
}

}  // namespace
}  // namespace vistrel::core
