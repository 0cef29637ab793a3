// Rules for the files Vistrel keeps for the user (pictures and recordings of
// the mirrored screen): what a file is called, which folder the user keeps
// such files in, and what counts as a PNG. Pure text rules; the files
// themselves are written by the host.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistrel::core {

// "Vistrel YYYY-MM-DD HH.MM.SS.<extension>" for the local time `local`, or
// with a `label` (the phone's, when several mirror) "Vistrel YYYY-MM-DD
// HH.MM.SS - <label>.<extension>"; a later `attempt` (2, 3, …) adds " (N)"
// so a second file in the same second never replaces the first. The label
// must come from file_name_label.
std::string dated_file_name(const std::tm& local, std::string_view extension, int attempt = 1,
                            std::string_view label = {});
inline std::string picture_file_name(const std::tm& local, int attempt = 1, std::string_view label = {}) {
  return dated_file_name(local, "png", attempt, label);
}
inline std::string recording_file_name(const std::tm& local, int attempt = 1, std::string_view label = {}) {
  return dated_file_name(local, "mp4", attempt, label);
}

// A phone's name (text from the network) made fit to be part of a file name
// on every system: no path separators, control, invisible format (such as
// direction overrides) or reserved characters (each becomes a space), runs
// of spaces as one, no spaces or dots at the ends, at most
// kMostFileLabelBytes of UTF-8 cut at a character's edge.
// Empty when nothing is left.
inline constexpr std::size_t kMostFileLabelBytes = 60;
std::string file_name_label(std::string_view name);

// The folder a user-dirs.dirs file names under `key` (XDG_PICTURES_DIR,
// XDG_VIDEOS_DIR: KEY="$HOME/Pictures"), with $HOME replaced by `home`.
// Nothing when the file does not name one, names a relative path, or names
// the home folder itself (which is how that file says "no such folder").
std::optional<std::string> user_dir_from_user_dirs(std::string_view text, std::string_view key, std::string_view home);

// The program that shows a folder in the user's file manager on Linux,
// always by absolute path: the system's /usr/bin/xdg-open, never one a PATH
// search would find first. `named` (VISTREL_XDG_OPEN, for tests) counts
// only when it is an absolute path.
std::string folder_opener(std::optional<std::string_view> named);

// The sentence of a picture or recording that could not be written:
// "<could_not>[ in <folder>]: <why>." ("Could not record in ~/Videos: …").
std::string user_file_failure(std::string_view could_not, std::string_view why,
                              std::optional<std::string_view> folder = std::nullopt);

// Whether `bytes` start with the PNG signature and hold at least its header chunk.
bool looks_like_png(std::span<const std::uint8_t> bytes);

}  // namespace vistrel::core
