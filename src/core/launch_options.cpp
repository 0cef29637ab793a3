/*
 * Turns the argument list into either filled LaunchOptions or a LaunchExit, in one pass from left
 * to right. The first argument that ends the start decides: help, version or an error returns at
 * once and drops the options gathered so far. A repeated option overwrites its earlier value.
 * Nothing is printed here; the caller gets the text and the status.
 */
#include "core/launch_options.hpp"

#include <cstdlib>

#ifndef VISTREL_VERSION
#error "VISTREL_VERSION comes from the build (cmake/version.cmake)"
#endif

namespace vistrel::core {
namespace {

constexpr std::string_view kUsage =
    "Usage: vistrel [--serve [--port N]] [--automation] [--test-commands] [--no-message-box]"
    " [--bonjour-probe PATH] [--bonjour-installer PROGRAM]";

constexpr std::string_view kHelp =
    "Shows an iPhone's screen on this computer: an AirPlay mirroring receiver\n"
    "built on UxPlay. Without options it opens its window.\n"
    "\n"
    "  --serve                     no window: serve the page to a browser on this\n"
    "                              computer and print its address\n"
    "  --port N                    with --serve: the page's port (default: any free one)\n"
    "  --help                      show this help and exit\n"
    "  --version                   show the version and exit\n"
    "\n"
    "For tests:\n"
    "  --automation                let WebKitWebDriver drive the window\n"
    "  --test-commands             accept the diagnostic commands of the tests\n"
    "  --no-message-box            report a failed start on standard error only\n"
    "  --bonjour-probe PATH        look for the discovery daemon at PATH\n"
    "  --bonjour-installer PROGRAM install the discovery daemon with PROGRAM\n"
    "\n"
    "Environment: VISTREL_UXPLAY names the UxPlay to run; VISTREL_VIDEO_PORT fixes\n"
    "the local video port.";

}  // namespace

// The two literals are joined at compile time, so VISTREL_VERSION has to expand to a quoted
// string.
std::string version_text() { return "Vistrel " VISTREL_VERSION; }

std::variant<LaunchOptions, LaunchExit> parse_launch_options(const std::vector<std::string_view>& args) {
  LaunchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A value option matches only when another argument follows, so a trailing "--port" ends up as
    // an unknown argument. The value is taken whatever it looks like: "--bonjour-probe --serve"
    // makes "--serve" the path.
    const bool has_value = i + 1 < args.size();
    if (arg == "--help") {
      return LaunchExit{std::string(kUsage) + "\n" + std::string(kHelp), 0};
    } else if (arg == "--version") {
      return LaunchExit{version_text(), 0};
    } else if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--test-commands") {
      options.test_commands = true;
    } else if (arg == "--no-message-box") {
      options.no_message_box = true;
    } else if (arg == "--port" && has_value) {
      // strtoul needs a terminated string, which a string_view does not promise, hence the copy.
      // The increment steps over the value so the loop does not read it as an option.
      std::string text(args[++i]);
      char* end = nullptr;
      unsigned long port = std::strtoul(text.c_str(), &end, 10);
      // No digits at all ("abc") leaves end at the start, and trailing text ("80x") leaves it
      // before the terminator. The upper bound keeps the cast below from wrapping: 65536 would
      // turn into 0, which asks for any free port.
      if (end == text.c_str() || *end != '\0' || port > 65535)
        return LaunchExit{"The port must be a number from 0 to 65535.", 2};
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--bonjour-probe" && has_value) {
      options.bonjour_probe = std::string(args[++i]);
    } else if (arg == "--bonjour-installer" && has_value) {
      options.bonjour_installer = std::string(args[++i]);
    } else {
      return LaunchExit{"Unknown argument: " + std::string(arg) + "\n" + std::string(kUsage), 2};
    }
  }
  return options;
}

}  // namespace vistrel::core
