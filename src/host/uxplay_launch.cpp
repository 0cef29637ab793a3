/*
 * Prepares and starts the UxPlay child process: its environment, its arguments and the settings
 * file it reads. A launch first gets a spec whose UXPLAYRC names a shared empty file. When the
 * pairing yields settings text, that entry is swapped for a private file written just before the
 * spawn. Private names are made and recognised by the same prefix and digit rules, so a later
 * cleanup can find what earlier runs left behind. Without a data folder no such path exists, and
 * only a launch that has settings to write fails for it.
 */
#include "host/uxplay_launch.hpp"

#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "core/receiver_set.hpp"
#include "core/windows_rules.hpp"
#include "host/conventions.hpp"
#include "host/monitor.hpp"

namespace vistrel::host {

HostPaths current_host_paths() { return HostPaths{platform::executable_dir(), platform::app_data_dir(kAppId)}; }

namespace {

// A run's private files get a new random name each: "uxplayrc-<hex>" (its
// configuration) and "music-<hex>" (the folder UxPlay writes a track to).
constexpr std::string_view kPrivateConfigPrefix = "uxplayrc-";
constexpr std::string_view kMusicFolderPrefix = "music-";
// Must stay even: private_run_path draws half as many bytes and writes two digits for each. With
// 15 it would make 14-digit names, which is_private_name would then reject.
constexpr std::size_t kPrivateNameHexDigits = 16;

// Demands the exact length and lowercase hex, because a match gets deleted. "music-" with 16 such
// digits passes; "music-old" and the shared "uxplayrc", which lacks the hyphen, do not.
bool is_private_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return name.size() == kPrivateNameHexDigits && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Only makes up a name; nothing is created on disk here.
std::optional<std::filesystem::path> private_run_path(const HostPaths& paths, std::string_view prefix) {
  if (!paths.data_dir) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(prefix);
  // High half first: a byte of 0xa7 becomes "a7".
  for (auto byte : platform::random_bytes(kPrivateNameHexDigits / 2)) {
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 15]);
  }
  return *paths.data_dir / name;
}

}  // namespace

std::optional<std::filesystem::path> prepare_empty_uxplay_config(const HostPaths& paths) {
  if (!paths.data_dir) return std::nullopt;
  const auto file = *paths.data_dir / "uxplayrc";
  std::error_code error;
  // A missing file reports an error and a file with content a nonzero size; both end up created or
  // truncated to empty. One already empty is not touched.
  if (std::filesystem::file_size(file, error) != 0 || error) {
    std::filesystem::create_directories(*paths.data_dir, error);
    std::ofstream(file, std::ios::binary | std::ios::trunc);
  }
  // Even if it could not be written, pointing UxPlay there keeps it away
  // from the user's own file.
  return file;
}

std::optional<std::filesystem::path> private_uxplay_config_path(const HostPaths& paths) {
  return private_run_path(paths, kPrivateConfigPrefix);
}

std::optional<std::filesystem::path> private_music_folder_path(const HostPaths& paths) {
  return private_run_path(paths, kMusicFolderPrefix);
}

void remove_left_private_files(const HostPaths& paths) {
  if (!paths.data_dir) return;
  std::error_code error;
  std::vector<std::filesystem::path> left;
  // If the folder cannot be opened, the error overload yields an end iterator and the loop has
  // nothing to visit.
  for (const auto& entry : std::filesystem::directory_iterator(*paths.data_dir, error)) {
    const std::string name = path_text(entry.path().filename());
    if (is_private_name(name, kPrivateConfigPrefix) || is_private_name(name, kMusicFolderPrefix)) {
      left.push_back(entry.path());
    }
  }
  // Deleting waits until the listing is done, since changing a folder during iteration leaves it
  // unspecified what the iterator still sees. One entry that cannot be removed does not stop the
  // rest.
  for (const auto& path : left) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

FileRemovedAtEnd::~FileRemovedAtEnd() {
  if (!path_) return;
  // The error overload keeps a failed removal from throwing out of the destructor; a file already
  // gone is no error.
  std::error_code ignored;
  std::filesystem::remove(*path_, ignored);
}

namespace {

// Writes `text` to `file` for this user's eyes only, replacing what a
// previous launch of the run left there.
Outcome<> write_private_config(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  // Removing a file that does not exist sets no error, so a first launch passes. This call also
  // resets `error`, so a folder that could not be made shows up in the write below instead.
  std::filesystem::remove(file, error);
  if (error) return Failure{error.message()};
  auto written = platform::write_new_file(
      file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), /*owner_only=*/true);
  if (!written) return written.failure();
  if (!written.value()) return Failure{"something else took its name."};
  return {};
}

}  // namespace

Failure could_not_start(const std::filesystem::path& uxplay, std::string_view error) {
  return Failure{"Could not start " + core::display_path(path_text(uxplay)) + ": " + std::string(error)};
}

platform::ChildSpec uxplay_child_spec(const std::filesystem::path& uxplay, const HostPaths& paths) {
  platform::ChildSpec spec;
  spec.program = uxplay;
  spec.pipe_output = true;
  apply_gstreamer_environment(uxplay, spec, paths);
  if (auto config = prepare_empty_uxplay_config(paths)) spec.environment.emplace_back("UXPLAYRC", path_text(*config));
  return spec;
}

Outcome<platform::StartedChild> launch_uxplay(
    const std::filesystem::path& uxplay, const core::StartOptions& options, std::uint16_t video_port,
    core::VideoRoute route, const std::optional<core::Pairing>& pairing, AppHandle& app, const HostPaths& paths,
    const std::optional<std::filesystem::path>& private_config, std::optional<std::uint16_t> sound_port,
    const core::ReceiverRole& role, std::string_view log_prefix) {
  platform::ChildSpec spec = uxplay_child_spec(uxplay, paths);
  spec.arguments = core::uxplay_arguments(options, video_port, route, pairing, sound_port, role);
  if (const std::string config = core::uxplay_config_text(pairing); !config.empty()) {
    // Written at every launch: a restart that found no file would have UxPlay
    // read ~/.uxplayrc instead, and run without the code.
    if (!private_config) {
      return Failure{"Could not keep the code from other users: there is no data folder for this user."};
    }
    if (auto written = write_private_config(*private_config, config); !written) {
      return Failure{"Could not write UxPlay's settings to " + core::display_path(path_text(*private_config)) + ": " +
                     written.reason()};
    }
    // uxplay_child_spec may already have added UXPLAYRC for the empty file; dropping it leaves a
    // single entry, the private one.
    std::erase_if(spec.environment, [](const auto& entry) { return entry.first == "UXPLAYRC"; });
    spec.environment.emplace_back("UXPLAYRC", path_text(*private_config));
  }
  spec.stdout_line_buffered = true;

  auto started = platform::spawn(spec);
  if (!started) return could_not_start(uxplay, started.reason());
  emit_log_line(app, core::receiver_log_line(log_prefix, core::command_echo(core::display_path(path_text(uxplay)),
                                                                              spec.arguments)));
  return std::move(started).value();
}

bool is_applications_own_uxplay(const std::filesystem::path& uxplay, const HostPaths& paths) {
  // Compares the paths as written, without asking the file system, so another spelling of the same
  // file does not match.
  auto own = own_uxplay_path(paths);
  return own && *own == uxplay;
}

}  // namespace vistrel::host
