#include "host/uxplay_launch.hpp"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/windows_rules.hpp"
#include "host/conventions.hpp"

namespace vistrel::host {

HostPaths current_host_paths() { return HostPaths{platform::executable_dir(), platform::app_data_dir(kAppId)}; }

std::optional<std::filesystem::path> prepare_empty_uxplay_config(const HostPaths& paths) {
  if (!paths.data_dir) return std::nullopt;
  const auto file = *paths.data_dir / "uxplayrc";
  std::error_code error;
  if (std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) == 0 && !error) {
    return file;
  }
  std::filesystem::create_directories(*paths.data_dir, error);
  std::ofstream(file, std::ios::binary | std::ios::trunc);
  // Even if it could not be written, pointing UxPlay there keeps it away
  // from the user's own file.
  return file;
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

  std::string program = core::display_path(path_text(uxplay));
  auto started = platform::spawn(spec);
  if (!platform::ok(started)) {
    return "Could not start " + program + ": " + std::get<platform::SystemError>(started).message;
  }
  std::string echo = core::command_echo(program, spec.arguments);
  app.emit("uxplay-log", nlohmann::json(echo).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return std::move(std::get<platform::StartedChild>(started));
}

}  // namespace vistrel::host
