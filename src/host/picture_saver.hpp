// Saving a picture of the mirrored screen, taken by the page, into the
// user's Pictures folder under a name of its own ("Vistrel <date> <time>.png")
// that never replaces a file. The page sends the bytes only; the folder and
// the name are chosen here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

namespace vistrel::host {

// Pictures larger than this are refused before they are read in whole.
inline constexpr std::size_t kMaxPictureBytes = 64u << 20;

// The saved file, or one sentence saying why nothing was saved.
using PictureSaved = std::variant<std::filesystem::path, std::string>;

PictureSaved save_picture(std::span<const std::uint8_t> png);

}  // namespace vistrel::host
