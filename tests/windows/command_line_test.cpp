// What a child's C runtime makes of the command line built for it: each
// argument must arrive exactly as it was given.
#include <gtest/gtest.h>

#include "core/windows_rules.hpp"
#include "windows_support.hpp"

namespace vistrel::platform {
namespace {

using namespace windows_testing;

struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;
};

class CommandLine : public ::testing::TestWithParam<ArgumentCase> {};

// The stand-in writes each argument followed by a line feed.
std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      parts.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

TEST_P(CommandLine, ChildReceivesEveryArgumentUnchanged) {
  ScratchFolder scratch;
  auto args_file = scratch.path() / "argv.bin";
  auto line_file = scratch.path() / "command-line.txt";
  auto started = spawn_standin({{"STANDIN_UXPLAY_ARGS_FILE", utf8(args_file)},
                                {"STANDIN_UXPLAY_COMMAND_LINE_FILE", utf8(line_file)},
                                {"STANDIN_UXPLAY_SLEEP", "0"}},
                               GetParam().arguments);
  auto outcome = run_to_end(started);
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(split_lines(read_file(args_file)), GetParam().arguments);
  // The command line the child saw is the one the pure rule builds, and the
  // pure parser reads it back as the child's runtime did.
  std::string line = read_file(line_file);
  EXPECT_EQ(line, core::build_windows_command_line(utf8(standin_uxplay()), GetParam().arguments));
  auto parsed = core::parse_windows_command_line(line);
  EXPECT_EQ(std::vector<std::string>(parsed.begin() + 1, parsed.end()), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        ArgumentCase{"uxplay_arguments",
                     {"-n", "Living Room TV", "-nh", "-vrtp",
                      "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=50123 sync=false",
                      "-as", "0", "-fps", "60"}},
        ArgumentCase{"quotes", {"say \"hi\"", "\"", "\"\"", "a\"b"}},
        ArgumentCase{"backslashes", {"C:\\Program Files\\", "\\\\server\\share", "a\\\\b", "end\\\\", "x\\\"y"}},
        ArgumentCase{"backslashes_before_quotes", {"\\\"", "\\\\\"", "a b\\", "a b\\\\"}},
        ArgumentCase{"empty_and_blank", {"", " ", "\t", "a\tb"}},
        ArgumentCase{"unicode", {"K\xC3\xBC" "che", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x93\xBA TV"}},
        ArgumentCase{"no_arguments", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A program path with spaces is found and started as given.
TEST(CommandLineProgram, PathWithSpacesAndUnicode) {
  ScratchFolder scratch;
  for (const char* folder : {"with space", "K\xC3\xBC" "che & Co", "semi;colon"}) {
    SCOPED_TRACE(folder);
    auto copy = scratch.path() / from_utf8(folder) / "uxplay.exe";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(standin_uxplay(), copy);
    ChildSpec spec;
    spec.program = copy;
    spec.environment = {{"STANDIN_UXPLAY_STDOUT", "started\\n"}, {"STANDIN_UXPLAY_SLEEP", "0"}};
    auto started = spawn(spec);
    ASSERT_TRUE(started.ok()) << started.reason();
    auto outcome = run_to_end(started.value());
    EXPECT_EQ(outcome.out, "started\n");
  }
}

}  // namespace
}  // namespace vistrel::platform
