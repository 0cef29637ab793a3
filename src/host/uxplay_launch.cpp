#include "host/uxplay_launch.hpp"

#include <fstream>
#include <system_error>

#include "core/windows_rules.hpp"
#include "host/conventions.hpp"
#include "host/monitor.hpp"

namespace vistrel::host {

HostPaths current_host_paths() { return HostPaths{platform::executable_dir(), platform::app_data_dir(kAppId)}; }

std::optional<std::filesystem::path> prepare_empty_uxplay_config(const HostPaths& paths) {
  if (!paths.data_dir) return std::nullopt;
  const auto file = *paths.data_dir / "uxplayrc";
  std::error_code error;
  if (std::filesystem::file_size(file, error) != 0 || error) {
    std::filesystem::create_directories(*paths.data_dir, error);
    std::ofstream(file, std::ios::binary | std::ios::trunc);
  }
  // Even if it could not be written, pointing UxPlay there keeps it away
  // from the user's own file.
  return file;
}

std::string could_not_start(const std::filesystem::path& uxplay, std::string_view error) {
  return "Could not start " + core::display_path(path_text(uxplay)) + ": " + std::string(error);
}

platform::ChildSpec uxplay_child_spec(const std::filesystem::path& uxplay, const HostPaths& paths) {
  platform::ChildSpec spec;
  spec.program = uxplay;
  spec.pipe_output = true;
  apply_gstreamer_environment(uxplay, spec, paths);
  if (auto config = prepare_empty_uxplay_config(paths)) spec.environment.emplace_back("UXPLAYRC", path_text(*config));
  return spec;
}

std::variant<platform::StartedChild, std::string> launch_uxplay(const std::filesystem::path& uxplay,
                                                                const core::StartOptions& options,
                                                                std::uint16_t video_port, core::VideoRoute route,
                                                                const std::optional<core::Pairing>& pairing,
                                                                AppHandle& app, const HostPaths& paths) {
  platform::ChildSpec spec = uxplay_child_spec(uxplay, paths);
  spec.arguments = core::uxplay_arguments(options, video_port, route, pairing);
  spec.stdout_line_buffered = true;

  auto started = platform::spawn(spec);
  if (!platform::ok(started)) return could_not_start(uxplay, std::get<platform::SystemError>(started).message);
  emit_log_line(app, core::command_echo(core::display_path(path_text(uxplay)), spec.arguments));
  return std::move(std::get<platform::StartedChild>(started));
}

}  // namespace vistrel::host
