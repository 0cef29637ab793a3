// The Windows conventions: paths as UTF-8 text, programs looked up as
// Windows does, Bonjour's dnssd.dll as the probe, and finding UxPlay
// ("uxplay.exe", the MSYS2 development folder as a fallback, PATH split by
// the Windows rules) with its GStreamer environment. The launch itself is
// shared (host/uxplay_launch.cpp).
#include "host/win32/bonjour_win32.hpp"
#include "host/conventions.hpp"
#include "host/uxplay_launch.hpp"

#include "core/windows_rules.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32_folders.hpp"

namespace vistrel::host {
namespace {

constexpr const char* kUxplayName = "uxplay.exe";
constexpr const char* kScannerName = "gst-plugin-scanner.exe";
constexpr const char* kDevelopmentFolder = "C:\\msys64\\ucrt64\\bin";

std::string utf8(const std::filesystem::path& path) { return path_text(path); }

std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool is_file(const std::filesystem::path& path) {
  return platform::file_kind(path) == platform::FileKind::regular;
}

// Paths are joined as text, so that a candidate reads exactly as it was built.
std::filesystem::path join(const std::filesystem::path& base, std::string_view component) {
  return from_utf8(core::windows_join(utf8(base), component));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A bare name is looked up as Windows looks up programs, without the current
// folder: the application's folder, the system folder, the Windows folder,
// then PATH; ".exe" is added when the name has no extension.
std::optional<std::filesystem::path> find_installer(const std::string& name) {
  if (name.find_first_of("\\/") != std::string::npos) {
    if (is_file(from_utf8(name))) return from_utf8(name);
    return std::nullopt;
  }
  std::string file = from_utf8(name).has_extension() ? name : name + ".exe";
  std::vector<std::string> folders;
  for (auto folder : {platform::executable_dir(), platform::win32::system_dir(), platform::win32::windows_dir()}) {
    if (folder) folders.push_back(utf8(*folder));
  }
  if (auto search = platform::get_env("PATH")) {
    for (auto& entry : core::split_windows_path_list(*search)) folders.push_back(std::move(entry));
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    auto candidate = from_utf8(core::windows_join(folder, file));
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string installer_label(const std::string& installer) {
  return utf8(from_utf8(installer).stem());
}

std::filesystem::path bonjour_probe_path(const BonjourConfig& config) {
  if (!config.probe.empty()) return config.probe;
  auto root = platform::get_env("SystemRoot");
  return from_utf8(core::bonjour_library_path(root ? std::optional<std::string_view>(*root) : std::nullopt));
}

BonjourConfig windows_bonjour_config() {
  return BonjourConfig{std::filesystem::path(), "winget", core::winget_install_arguments()};
}

std::optional<std::filesystem::path> own_uxplay_path(const HostPaths& paths) {
  if (!paths.app_dir) return std::nullopt;
  return join(join(*paths.app_dir, "uxplay"), kUxplayName);
}

std::optional<std::filesystem::path> find_uxplay(const HostPaths& paths) {
  if (auto own = own_uxplay_path(paths); own && is_file(*own)) return own;
  if (auto named = platform::get_env("VISTREL_UXPLAY")) {
    std::filesystem::path candidate = from_utf8(*named);
    if (!named->empty() && is_file(candidate)) return candidate;
  }
  auto development = from_utf8(core::windows_join(kDevelopmentFolder, kUxplayName));
  if (is_file(development)) return development;
  if (auto search = platform::get_env("PATH")) {
    for (const auto& entry : core::split_windows_path_list(*search)) {
      // An empty entry would give a path relative to the current folder.
      if (entry.empty()) continue;
      auto candidate = from_utf8(core::windows_join(entry, kUxplayName));
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

void apply_gstreamer_environment(const std::filesystem::path& uxplay, platform::ChildSpec& spec,
                                 const HostPaths& paths) {
  std::filesystem::path folder = uxplay.parent_path();
  if (folder.empty()) folder = ".";
  auto plugins = join(join(folder, "lib"), "gstreamer-1.0");
  if (platform::file_kind(plugins) == platform::FileKind::directory) {
    std::string plugin_text = utf8(plugins);
    spec.environment.emplace_back("GST_PLUGIN_SYSTEM_PATH_1_0", plugin_text);
    spec.environment.emplace_back("GST_PLUGIN_PATH_1_0", plugin_text);
    spec.environment.emplace_back("GST_PLUGIN_SCANNER_1_0",
                                  utf8(join(folder, kScannerName)));
    if (paths.data_dir) {
      std::error_code ignored;
      std::filesystem::create_directories(*paths.data_dir, ignored);
      spec.environment.emplace_back(
          "GST_REGISTRY_1_0", utf8(join(*paths.data_dir, "gst-registry.bin")));
    }
    return;
  }
  if (platform::file_kind(from_utf8(kDevelopmentFolder)) == platform::FileKind::directory) {
    std::vector<std::string> entries{kDevelopmentFolder};
    if (auto host_path = platform::get_env("PATH")) {
      for (auto& entry : core::split_windows_path_list(*host_path)) entries.push_back(std::move(entry));
    }
    spec.environment.emplace_back("PATH", core::join_windows_path_list(entries));
  }
}

}  // namespace vistrel::host
