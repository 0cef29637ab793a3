#include "host/uxplay_launch.hpp"

#include <nlohmann/json.hpp>

#include "core/uxplay_command.hpp"
#include "core/windows_rules.hpp"
#include "host/conventions.hpp"

namespace vistrel::host {

HostPaths current_host_paths() { return HostPaths{platform::executable_dir(), platform::app_data_dir(kAppId)}; }

std::variant<platform::StartedChild, std::string> launch_uxplay(const std::filesystem::path& uxplay,
                                                                const core::StartOptions& options,
                                                                std::uint16_t video_port, AppHandle& app,
                                                                const HostPaths& paths) {
  platform::ChildSpec spec;
  spec.program = uxplay;
  spec.arguments = core::uxplay_arguments(options, video_port);
  spec.pipe_output = true;
  apply_gstreamer_environment(uxplay, spec, paths);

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
