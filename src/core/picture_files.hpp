// Rules for saving a picture of the mirrored screen: what the file is
// called, which folder the user keeps pictures in, and what counts as a PNG.
// Pure text rules; the files themselves are written by the host.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistrel::core {

// "Vistrel YYYY-MM-DD HH.MM.SS.png" for the local time `local`; a later
// `attempt` (2, 3, …) adds " (N)" so a second picture in the same second
// never replaces the first.
std::string picture_file_name(const std::tm& local, int attempt = 1);

// The Pictures folder named in the text of a user-dirs.dirs file
// (XDG_PICTURES_DIR="$HOME/Pictures"), with $HOME replaced by `home`.
// Nothing when the file does not name one, names a relative path, or names
// the home folder itself (which is how that file says "no such folder").
std::optional<std::string> pictures_dir_from_user_dirs(std::string_view text, std::string_view home);

// Whether `bytes` start with the PNG signature and hold at least its header chunk.
bool looks_like_png(std::span<const std::uint8_t> bytes);

}  // namespace vistrel::core
