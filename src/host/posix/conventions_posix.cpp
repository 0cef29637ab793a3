// The POSIX (Linux) conventions: "uxplay" and "gst-plugin-scanner", PATH
// split by ':', no development folder, and Avahi's socket as the probe.
#include "core/windows_rules.hpp"
#include "host/conventions.hpp"
#include "host/uxplay_launch.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {
namespace {

constexpr const char* kUxplayName = "uxplay";
constexpr const char* kScannerName = "gst-plugin-scanner";

// A folder or a missing path gives false, so a folder called "uxplay" on the PATH is passed over.
bool is_file(const std::filesystem::path& path) {
  return platform::file_kind(path) == platform::FileKind::regular;
}

// Goes through the entries in PATH order and takes the first regular file with that name. Without
// a PATH variable nothing is found.
std::optional<std::filesystem::path> find_in_path(const std::string& name) {
  auto search = platform::get_env("PATH");
  if (!search) return std::nullopt;
  for (const auto& entry : core::split_posix_path_list(*search)) {
    // An empty entry would mean the current folder; a program found there
    // is whatever happens to lie in it, so it is not searched.
    if (entry.empty()) continue;
    auto candidate = std::filesystem::path(entry) / name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return path.string(); }

// A name with a slash is a path and is taken as it stands, a bare name is looked up in PATH only:
// "./setup" can match in the current folder, "setup" cannot.
std::optional<std::filesystem::path> find_installer(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (is_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  return find_in_path(name);
}

std::string installer_label(const std::string& installer) {
  return std::filesystem::path(installer).filename().string();
}

std::filesystem::path bonjour_probe_path(const BonjourConfig& config) { return config.probe; }

// Only builds the path; whether a file is there is for the caller to test, as find_uxplay does.
std::optional<std::filesystem::path> own_uxplay_path(const HostPaths& paths) {
  if (!paths.app_dir) return std::nullopt;
  return *paths.app_dir / "uxplay" / kUxplayName;
}

// The application's own copy wins over VISTREL_UXPLAY, and that over PATH. A variable that is
// empty or names no regular file is passed over, so the search still goes on to PATH.
std::optional<std::filesystem::path> find_uxplay(const HostPaths& paths) {
  if (auto own = own_uxplay_path(paths); own && is_file(*own)) return own;
  if (auto named = platform::get_env("VISTREL_UXPLAY")) {
    std::filesystem::path candidate(*named);
    if (!named->empty() && is_file(candidate)) return candidate;
  }
  return find_in_path(kUxplayName);
}

void apply_gstreamer_environment(const std::filesystem::path& uxplay, platform::ChildSpec& spec,
                                 const HostPaths& paths) {
  std::filesystem::path folder = uxplay.parent_path();
  // A bare file name has an empty parent; "." keeps the paths below relative to the current
  // folder.
  if (folder.empty()) folder = ".";
  auto plugins = folder / "lib" / "gstreamer-1.0";
  // Without plugins beside UxPlay the child's environment stays as it was, so GStreamer looks
  // where it would by itself.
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

}  // namespace vistrel::host
