// The folders the shell hands to host services at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vistrel::host {

inline constexpr std::string_view kAppId = "com.vistrel.app";

struct HostPaths {
  std::optional<std::filesystem::path> app_dir;   // folder of the executable
  std::optional<std::filesystem::path> data_dir;  // per-user application data folder
};

// The real folders of this process.
HostPaths current_host_paths();

}  // namespace vistrel::host
