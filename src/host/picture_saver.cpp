/*
 * Turns the bytes of a picture into a new file in the user's Pictures folder. The bytes are
 * checked before the folder is looked up or created, so data that is no PNG leaves nothing behind.
 * After that, numbered names are tried until one is free. Every failure comes back as a sentence,
 * a success as the file's path.
 */
#include "host/picture_saver.hpp"

#include <system_error>

#include "core/user_files.hpp"
#include "host/conventions.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

namespace {

// Enough for a picture every second of a long session; past it something is wrong.
constexpr int kMaxAttempts = 1000;

std::string could_not_save_in(const std::filesystem::path& folder, const std::string& why) {
  return "Could not save the picture in " + path_text(folder) + ": " + why + ".";
}

}  // namespace

PictureSaved save_picture(std::span<const std::uint8_t> png) {
  if (!core::looks_like_png(png)) return std::string("Could not save the picture: it is not a PNG image.");
  auto folder = platform::pictures_dir();
  if (!folder) return std::string("Could not save the picture: this user has no Pictures folder.");
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return could_not_save_in(*folder, error.message());
  // Read once, so that all attempts share one time and differ only by their number.
  const std::tm now = platform::local_time_now();
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::filesystem::path file = *folder / core::picture_file_name(now, attempt);
    auto written = platform::write_new_file(file, png);
    if (auto* failure = std::get_if<platform::SystemError>(&written)) return could_not_save_in(*folder, failure->message);
    // False means the name was taken: the next number is tried. A system error has already ended
    // the loop above.
    if (std::get<bool>(written)) return file;
  }
  return could_not_save_in(*folder, "every name for this second is taken");
}

}  // namespace vistrel::host
