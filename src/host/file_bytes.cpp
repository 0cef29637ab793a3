#include "host/file_bytes.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace vistrel::host {

std::optional<std::vector<std::uint8_t>> read_file_start(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // No more room than the file needs: a limit is what a hostile file may reach, not what one usually holds.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  std::vector<std::uint8_t> bytes(error ? limit : static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace vistrel::host
