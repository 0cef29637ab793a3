// Start-up and registration: the bridge, the receiver record, the command
// handler and the exit hook, then the window (or browser mode) until the
// user closes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vistrel {

struct LaunchOptions {
  bool serve = false;          // browser mode: no window, print the page's URL
  bool automation = false;     // the window may be driven by WebKitWebDriver
  bool test_commands = false;  // diagnostic commands used by tests and benchmarks
  std::uint16_t port = 0;      // bridge port; 0 picks a free one
  // Where to look for the discovery daemon and what installs it; tests point
  // these at stand-ins.
  std::optional<std::string> bonjour_probe;
  std::optional<std::string> bonjour_installer;
};

// Parses the command line; an error text when it is not understood.
std::variant<LaunchOptions, std::string> parse_launch_options(int argc, char** argv);

// Runs the application; the process's exit status.
int run_application(const LaunchOptions& options, int argc, char** argv);

}  // namespace vistrel
