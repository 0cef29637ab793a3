#include "host/picture_saver.hpp"

#include <system_error>

#include "core/user_files.hpp"
#include "host/conventions.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

namespace {

// Enough for a picture every second of a long session; past it something is wrong.
constexpr int kMaxAttempts = 1000;

Failure not_saved(std::string_view why, const std::optional<std::filesystem::path>& folder = {}) {
  return Failure{could_not_save_picture(why, folder)};
}

}  // namespace

std::string could_not_save_picture(std::string_view why, const std::optional<std::filesystem::path>& folder) {
  return core::user_file_failure("Could not save the picture", why,
                                 folder ? std::optional<std::string_view>(path_text(*folder)) : std::nullopt);
}

PictureSaved save_picture(std::span<const std::uint8_t> png, std::string_view phone_name) {
  if (!core::looks_like_png(png)) return not_saved("it is not a PNG image");
  const std::string label = core::file_name_label(phone_name);
  auto folder = platform::pictures_dir();
  if (!folder) return not_saved("this user has no Pictures folder");
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return not_saved(error.message(), folder);
  const std::tm now = platform::local_time_now();
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::filesystem::path file = *folder / path_from_text(core::picture_file_name(now, attempt, label));
    auto written = platform::write_new_file(file, png);
    if (!written) return not_saved(written.reason(), folder);
    if (written.value()) return file;
  }
  return not_saved("every name for this second is taken", folder);
}

}  // namespace vistrel::host
