// Vistrel: an AirPlay screen-mirroring receiver for the desktop.
#include <iostream>
#include <string_view>
#include <vector>

#include "application.hpp"
#include "platform/platform.hpp"

// Parses the arguments, then either prints the parser's text and exits with its status, or returns
// what run_application returns; a std::exception from there gives 1.
int main(int argc, char** argv) {
  // Comes first so that early-exit text can reach the prompt's console on Windows.
  vistrel::platform::use_parent_console();
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto parsed = vistrel::core::parse_launch_options(args);
  if (auto* early_exit = std::get_if<vistrel::core::LaunchExit>(&parsed)) {
    (early_exit->status == 0 ? std::cout : std::cerr) << early_exit->text << "\n";
    return early_exit->status;
  }
  try {
    return vistrel::run_application(std::get<vistrel::LaunchOptions>(parsed), argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "Vistrel could not build the application: " << error.what() << "\n";
    return 1;
  }
}
