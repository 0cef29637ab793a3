// The application's command line: what a start asks for. --help and
// --version answer at once and end the process; anything not understood
// ends it with status 2 and the usage line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistrel::core {

struct LaunchOptions {
  bool serve = false;          // browser mode: no window, print the page's URL
  bool automation = false;     // the window may be driven by WebKitWebDriver
  bool test_commands = false;  // diagnostic commands used by tests and benchmarks
  bool no_message_box = false; // a failed start goes to standard error only
  std::uint16_t port = 0;      // bridge port; 0 picks a free one
  // Where to look for the discovery daemon and what installs it; tests point
  // these at stand-ins.
  std::optional<std::string> bonjour_probe;
  std::optional<std::string> bonjour_installer;
};

// A start that ends before running: the text to print (standard output for
// status 0, standard error otherwise) and the exit status.
struct LaunchExit {
  std::string text;
  int status = 0;
};

// `args` are the arguments after the program name.
std::variant<LaunchOptions, LaunchExit> parse_launch_options(const std::vector<std::string_view>& args);

// "Vistrel X.Y.Z", the build's project version.
std::string version_text();

}  // namespace vistrel::core
