// Reading the small files the host keeps or UxPlay writes for it: their
// first bytes, at most a limit of them, as bytes to keep or share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vistrel::host {

// At most `limit` of `file`'s first bytes; nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_file_start(const std::filesystem::path& file, std::size_t limit);

// The same bytes seen as text.
inline std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace vistrel::host
