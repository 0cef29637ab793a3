// Windows-only additions to the platform layer: UTF-8 to and from the
// system's UTF-16, and the folders that Windows itself searches for
// programs started by bare name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::platform::win32 {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);  // unpaired surrogates become U+FFFD

std::optional<std::filesystem::path> system_dir();   // GetSystemDirectoryW
std::optional<std::filesystem::path> windows_dir();  // GetWindowsDirectoryW

}  // namespace vistrel::platform::win32
