// Vistrel: an AirPlay screen-mirroring receiver for the desktop.
#include <iostream>

#include "application.hpp"

int main(int argc, char** argv) {
  auto parsed = vistrel::parse_launch_options(argc, argv);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << *error << "\n";
    return 2;
  }
  try {
    return vistrel::run_application(std::get<vistrel::LaunchOptions>(parsed), argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "Vistrel could not build the application: " << error.what() << "\n";
    return 1;
  }
}
