/*
 * Tests parse_launch_options, which turns the arguments into a variant: LaunchOptions when the
 * start goes ahead, or LaunchExit with a status and a text when it ends there. The first test
 * covers accepted arguments, the second the ones that end the start, with status 0 for help and
 * version and 2 for mistakes.
 */
#include "core/launch_options.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

TEST(LaunchOptions, WhatAStartAsksFor) {
  struct Case {
    std::vector<std::string_view> args;
    bool serve, automation, test_commands;
    std::uint16_t port;
    std::optional<std::string> probe, installer;
    // The default lets rows that do not set this option leave it out.
    bool no_message_box = false;
  };
  // An option with a value takes the next argument whatever it looks like: after
  // --bonjour-installer, --serve becomes the installer and serve stays false. A port is accepted
  // without --serve, and 0 and 65535 are the ends of its range.
  const std::vector<Case> cases = {
      {{}, false, false, false, 0, {}, {}},
      {{"--serve", "--port", "8080"}, true, false, false, 8080, {}, {}},
      {{"--port", "0"}, false, false, false, 0, {}, {}},
      {{"--port", "65535"}, false, false, false, 65535, {}, {}},
      {{"--automation", "--test-commands"}, false, true, true, 0, {}, {}},
      {{"--bonjour-probe", "/run/x", "--bonjour-installer", "--serve"}, false, false, false, 0, "/run/x", "--serve"},
      {{"--no-message-box"}, false, false, false, 0, {}, {}, true},
  };
  for (const auto& c : cases) {
    auto parsed = parse_launch_options(c.args);
    // The message is evaluated only on failure, when the variant does hold a LaunchExit.
    ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed)) << std::get<LaunchExit>(parsed).text;
    const auto& options = std::get<LaunchOptions>(parsed);
    EXPECT_EQ(options.serve, c.serve);
    EXPECT_EQ(options.automation, c.automation);
    EXPECT_EQ(options.test_commands, c.test_commands);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.bonjour_probe, c.probe);
    EXPECT_EQ(options.bonjour_installer, c.installer);
    EXPECT_EQ(options.no_message_box, c.no_message_box);
  }
}

TEST(LaunchOptions, HelpVersionAndMistakesEndTheStart) {
  const std::string usage =
      "Usage: vistrel [--serve [--port N]] [--automation] [--test-commands] [--no-message-box]"
      " [--bonjour-probe PATH] [--bonjour-installer PROGRAM]";
  struct Case {
    std::vector<std::string_view> args;
    int status;
    std::string text_starts;
  };
  // Arguments are read from left to right: --bogus before --help ends with status 2, while --help
  // before --bogus ends with 0. 65536 is one past the largest port, and 80x shows that the whole
  // value has to be a number.
  const std::vector<Case> cases = {
      {{"--version"}, 0, "Vistrel "},
      {{"--help"}, 0, usage + "\nShows an iPhone's screen"},
      // The first of them decides; what follows is not read.
      {{"--serve", "--help", "--bogus"}, 0, usage},
      {{"--version", "--help"}, 0, "Vistrel "},
      {{"--bogus", "--help"}, 2, "Unknown argument: --bogus\n" + usage},
      {{"-h"}, 2, "Unknown argument: -h\n"},
      // An option missing its value is not understood either.
      {{"--serve", "--port"}, 2, "Unknown argument: --port\n"},
      {{"--bonjour-probe"}, 2, "Unknown argument: --bonjour-probe\n"},
      {{"--port", "65536"}, 2, "The port must be a number from 0 to 65535."},
      {{"--port", "-1"}, 2, "The port must be"},
      {{"--port", "80x"}, 2, "The port must be"},
      {{"--port", ""}, 2, "The port must be"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_launch_options(c.args);
    // Each row needs at least one argument, because front() on an empty vector is undefined.
    ASSERT_TRUE(std::holds_alternative<LaunchExit>(parsed)) << c.args.front();
    const auto& exit = std::get<LaunchExit>(parsed);
    EXPECT_EQ(exit.status, c.status) << exit.text;
    // Only the start is compared, so rows need not repeat the version number or the full help
    // text.
    EXPECT_TRUE(exit.text.starts_with(c.text_starts)) << exit.text;
  }
  EXPECT_EQ(std::get<LaunchExit>(parse_launch_options({"--version"})).text, version_text());
  // regex_match has to match the whole text, so a suffix after the third number would fail.
  EXPECT_TRUE(std::regex_match(version_text(), std::regex(R"(Vistrel \d+\.\d+\.\d+)"))) << version_text();
}

}  // namespace
}  // namespace vistrel::core
