// How this platform names, finds and shows programs and paths. The host
// services are written once on top of these; posix/ and win32/ each give
// one implementation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/bonjour.hpp"

namespace vistrel::host {

// A path as UTF-8 text, the way it is shown to the user.
std::string path_text(const std::filesystem::path& path);

// UTF-8 text as a path, on every system (a plain string would be read in
// Windows' ANSI code page).
inline std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The installer program named `name`, looked up as this platform looks up
// programs (never in the current folder), or nothing.
std::optional<std::filesystem::path> find_installer(const std::string& name);

// The installer's name as messages give it ("pkcon", "winget").
std::string installer_label(const std::string& installer);

// The file whose presence means the discovery service is installed.
std::filesystem::path bonjour_probe_path(const BonjourConfig& config);

}  // namespace vistrel::host
