// Saving a picture of the mirrored screen, taken by the page, into the
// user's Pictures folder under a name of its own ("Vistrel <date> <time>.png",
// with " - <phone's name>" when several phones mirror)
// that never replaces a file. The page sends the bytes only; the folder and
// the name are chosen here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/outcome.hpp"

namespace vistrel::host {

// Pictures larger than this are refused before they are read in whole.
inline constexpr std::size_t kMaxPictureBytes = 64u << 20;

// The saved file, or one sentence saying why nothing was saved.
using PictureSaved = Outcome<std::filesystem::path>;

// With a `phone_name` (several phones mirror), the file's name carries it.
PictureSaved save_picture(std::span<const std::uint8_t> png, std::string_view phone_name = {});

// That sentence: "Could not save the picture[ in <folder>]: <why>."
std::string could_not_save_picture(std::string_view why, const std::optional<std::filesystem::path>& folder = {});

}  // namespace vistrel::host
