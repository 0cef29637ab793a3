#include "host/uxplay_launch.hpp"

#include <nlohmann/json.hpp>

#include "core/uxplay_command.hpp"
#include "core/windows_rules.hpp"

namespace vistrel::host {
namespace {

constexpr const char* kUxplayName = "uxplay";
constexpr const char* kScannerName = "gst-plugin-scanner";

bool is_file(const std::filesystem::path& path) {
  return platform::file_kind(path) == platform::FileKind::regular;
}

}  // namespace

HostPaths current_host_paths() { return HostPaths{platform::executable_dir(), platform::app_data_dir(kAppId)}; }

std::optional<std::filesystem::path> find_uxplay(const HostPaths& paths) {
  if (paths.app_dir) {
    auto own = *paths.app_dir / "uxplay" / kUxplayName;
    if (is_file(own)) return own;
  }
  if (auto named = platform::get_env("VISTREL_UXPLAY")) {
    std::filesystem::path candidate(*named);
    if (!named->empty() && is_file(candidate)) return candidate;
  }
  if (auto search = platform::get_env("PATH")) {
    for (const auto& entry : core::split_posix_path_list(*search)) {
      // An empty entry would mean the current folder; a program found there
      // is whatever happens to lie in it, so it is not searched.
      if (entry.empty()) continue;
      auto candidate = std::filesystem::path(entry) / kUxplayName;
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

void apply_gstreamer_environment(const std::filesystem::path& uxplay, platform::ChildSpec& spec,
                                 const HostPaths& paths) {
  std::filesystem::path folder = uxplay.parent_path();
  if (folder.empty()) folder = ".";
  auto plugins = folder / "lib" / "gstreamer-1.0";
  if (platform::file_kind(plugins) != platform::FileKind::directory) return;
  spec.environment.emplace_back("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.string());
  spec.environment.emplace_back("GST_PLUGIN_PATH_1_0", plugins.string());
  spec.environment.emplace_back("GST_PLUGIN_SCANNER_1_0", (folder / kScannerName).string());
  if (paths.data_dir) {
    std::error_code ignored;
    std::filesystem::create_directories(*paths.data_dir, ignored);
    spec.environment.emplace_back("GST_REGISTRY_1_0", (*paths.data_dir / "gst-registry.bin").string());
  }
}

std::variant<platform::StartedChild, std::string> launch_uxplay(const std::filesystem::path& uxplay,
                                                                const core::StartOptions& options,
                                                                std::uint16_t video_port, AppHandle& app,
                                                                const HostPaths& paths) {
  platform::ChildSpec spec;
  spec.program = uxplay;
  spec.arguments = core::uxplay_arguments(options, video_port);
  spec.pipe_output = true;
  apply_gstreamer_environment(uxplay, spec, paths);

  std::string program = core::display_path(uxplay.string());
  auto started = platform::spawn(spec);
  if (!platform::ok(started)) {
    return "Could not start " + program + ": " + std::get<platform::SystemError>(started).message;
  }
  std::string echo = core::command_echo(program, spec.arguments);
  app.emit("uxplay-log", nlohmann::json(echo).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return std::move(std::get<platform::StartedChild>(started));
}

}  // namespace vistrel::host
