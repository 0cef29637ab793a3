// Whether the service discovery daemon the phone needs is present, and its
// installation. On Linux the daemon is Avahi: its socket is the probe and
// PackageKit's pkcon installs it. Both are parameters so tests can stand in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.hpp"

namespace vistrel::host {

struct BonjourConfig {
  std::filesystem::path probe = "/run/avahi-daemon/socket";
  std::string installer = "pkcon";  // looked up in PATH unless it holds a '/'
  std::vector<std::string> installer_arguments = {"-y", "install", "avahi-daemon"};
};

class Bonjour {
 public:
  explicit Bonjour(BonjourConfig config = {}) : config_(std::move(config)) {}

  // True unless the probe exists (links followed) and is not a directory.
  bool missing() const;

  // Runs the installer and waits for it: done when the daemon is present
  // afterwards, else the sentence the page shows.
  Outcome<> install() const;

 private:
  BonjourConfig config_;
};

}  // namespace vistrel::host
