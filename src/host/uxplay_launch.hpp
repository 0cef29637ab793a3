// Finding UxPlay, preparing its environment, and launching it as a hidden
// child process with line-buffered, piped output and the command echo logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/contract.hpp"
#include "core/uxplay_command.hpp"
#include "host/app_handle.hpp"
#include "host/host_paths.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// The first existing regular file among: the application's own copy
// (<app dir>/uxplay/uxplay), $VISTREL_UXPLAY, then each PATH entry.
std::optional<std::filesystem::path> find_uxplay(const HostPaths& paths);

// Points GStreamer at the plugins shipped next to UxPlay, when there are any.
void apply_gstreamer_environment(const std::filesystem::path& uxplay, platform::ChildSpec& spec,
                                 const HostPaths& paths);

// The empty configuration file UxPlay is pointed at ($UXPLAYRC), so that a
// user's ~/.uxplayrc cannot change the receiver the app runs. Created (or
// emptied) in the application's data folder; nullopt when there is none.
std::optional<std::filesystem::path> prepare_empty_uxplay_config(const HostPaths& paths);

// "Could not start {program}: {error}", the program shown as the user knows it.
std::string could_not_start(const std::filesystem::path& uxplay, std::string_view error);

// UxPlay's process description without arguments: its program, the
// GStreamer environment, UXPLAYRC, piped output. The version probe and the
// launch both start from it.
platform::ChildSpec uxplay_child_spec(const std::filesystem::path& uxplay, const HostPaths& paths);

// Starts UxPlay with the arguments for `route`, its standard output
// line-buffered; on success the command echo has been emitted. On failure
// answers "Could not start {program}: {error}".
std::variant<platform::StartedChild, std::string> launch_uxplay(const std::filesystem::path& uxplay,
                                                                const core::StartOptions& options,
                                                                std::uint16_t video_port, core::VideoRoute route,
                                                                const std::optional<core::Pairing>& pairing,
                                                                AppHandle& app, const HostPaths& paths);

}  // namespace vistrel::host
