// Finding UxPlay, preparing its environment, and launching it as a hidden
// child process with line-buffered, piped output and the command echo logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/contract.hpp"
#include "core/uxplay_command.hpp"
#include "host/app_handle.hpp"
#include "host/host_paths.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// The first existing regular file among: the application's own copy
// (<app dir>/uxplay/uxplay), $VISTREL_UXPLAY, then each PATH entry.
std::optional<std::filesystem::path> find_uxplay(const HostPaths& paths);

// Where the application's own copy is (<app dir>/uxplay/uxplay), whether or
// not it is there; none when the application folder is unknown.
std::optional<std::filesystem::path> own_uxplay_path(const HostPaths& paths);

// Whether a UxPlay found is the application's own copy rather than one named
// or found on PATH.
bool is_applications_own_uxplay(const std::filesystem::path& uxplay, const HostPaths& paths);

// Points GStreamer at the plugins shipped next to UxPlay, when there are any.
void apply_gstreamer_environment(const std::filesystem::path& uxplay, platform::ChildSpec& spec,
                                 const HostPaths& paths);

// The empty configuration file UxPlay is pointed at ($UXPLAYRC), so that a
// user's ~/.uxplayrc cannot change the receiver the app runs. Created (or
// emptied) in the application's data folder; nullopt when there is none.
std::optional<std::filesystem::path> prepare_empty_uxplay_config(const HostPaths& paths);

// Where a run's private UxPlay configuration goes (the code as its password):
// <data folder>/uxplayrc-<16 hex digits>, a new name for each start so that
// two runs never share one; nullopt without a data folder.
std::optional<std::filesystem::path> private_uxplay_config_path(const HostPaths& paths);

// Where a receiver's run keeps what UxPlay writes about a phone's music
// (the track's text, its cover): <data folder>/music-<16 hex digits>, a new
// name for each start; nullopt without a data folder.
std::optional<std::filesystem::path> private_music_folder_path(const HostPaths& paths);

// Removes the private configurations and music folders an earlier run left
// behind (the application ended without removing them: a crash, a power
// cut), so no code outlives its run for long. Every launch writes its run's
// files anew, so a run of another instance is not harmed.
void remove_left_private_files(const HostPaths& paths);

// Owns a file that goes when its owner does: a run's private configuration,
// removed once the run is over.
class FileRemovedAtEnd {
 public:
  FileRemovedAtEnd() = default;
  explicit FileRemovedAtEnd(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  FileRemovedAtEnd(FileRemovedAtEnd&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
  FileRemovedAtEnd& operator=(FileRemovedAtEnd&&) = delete;
  ~FileRemovedAtEnd();
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

// "Could not start {program}: {error}", the program shown as the user knows it.
Failure could_not_start(const std::filesystem::path& uxplay, std::string_view error);

// UxPlay's process description without arguments: its program, the
// GStreamer environment, UXPLAYRC, piped output. The version probe and the
// launch both start from it.
platform::ChildSpec uxplay_child_spec(const std::filesystem::path& uxplay, const HostPaths& paths);

// Starts UxPlay with the arguments for `route` (and the sound sent to
// `sound_port` when given, and the receiver's `role` when several run; the
// echo then begins with `log_prefix`, see core::receiver_log_line), its standard output
// line-buffered; on success the command echo has been emitted. What must
// not be on its command line (core::uxplay_config_text) is first written
// anew to `private_config`, readable by this user only, and UxPlay reads
// that instead of the empty configuration. A failure is the sentence the
// page shows ("Could not start {program}: {error}" when it did not run).
Outcome<platform::StartedChild> launch_uxplay(
    const std::filesystem::path& uxplay, const core::StartOptions& options, std::uint16_t video_port,
    core::VideoRoute route, const std::optional<core::Pairing>& pairing, AppHandle& app, const HostPaths& paths,
    const std::optional<std::filesystem::path>& private_config = std::nullopt,
    std::optional<std::uint16_t> sound_port = std::nullopt, const core::ReceiverRole& role = {},
    std::string_view log_prefix = {});

}  // namespace vistrel::host
