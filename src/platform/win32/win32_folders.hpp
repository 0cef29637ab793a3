// Windows-only additions to the platform layer: the folders that Windows
// itself searches for programs started by bare name.
#pragma once

#include <filesystem>
#include <optional>

namespace vistrel::platform::win32 {

std::optional<std::filesystem::path> system_dir();   // GetSystemDirectoryW
std::optional<std::filesystem::path> windows_dir();  // GetWindowsDirectoryW

}  // namespace vistrel::platform::win32
