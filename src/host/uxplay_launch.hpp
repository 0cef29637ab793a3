// Finding UxPlay, preparing its GStreamer environment, and launching it as
// a hidden child process with piped output and the command echo logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/contract.hpp"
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

// Starts UxPlay; on success the command echo has been emitted. On failure
// answers "Could not start {program}: {error}".
std::variant<platform::StartedChild, std::string> launch_uxplay(const std::filesystem::path& uxplay,
                                                                const core::StartOptions& options,
                                                                std::uint16_t video_port, AppHandle& app,
                                                                const HostPaths& paths);

}  // namespace vistrel::host
