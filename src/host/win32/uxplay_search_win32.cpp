// Finding UxPlay on Windows: "uxplay.exe", the MSYS2 development folder as
// a fallback, and PATH split by the Windows rules; and its GStreamer
// environment. The launch itself is shared (host/uxplay_launch.cpp).
#include "host/uxplay_launch.hpp"

#include "core/windows_rules.hpp"
#include "host/conventions.hpp"

namespace vistrel::host {
namespace {

constexpr const char* kUxplayName = "uxplay.exe";
constexpr const char* kScannerName = "gst-plugin-scanner.exe";
constexpr const char* kDevelopmentFolder = "C:\\msys64\\ucrt64\\bin";

bool is_file(const std::filesystem::path& path) {
  return platform::file_kind(path) == platform::FileKind::regular;
}

std::string utf8(const std::filesystem::path& path) { return path_text(path); }

// Going through u8string makes the path constructor read the bytes as UTF-8; from a plain
// std::string, Windows would read them in the ANSI code page and garble non-ASCII folder names.
std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Paths are joined as text, so that a candidate reads exactly as it was built.
std::filesystem::path join(const std::filesystem::path& base, std::string_view component) {
  return from_utf8(core::windows_join(utf8(base), component));
}

}  // namespace

// Either folder may be nullopt: without app_dir, find_uxplay skips the copy beside the
// application; without data_dir, no registry file is set.
HostPaths current_host_paths() { return HostPaths{platform::executable_dir(), platform::app_data_dir(kAppId)}; }

// The first regular file wins, so a copy in the application's "uxplay" folder comes before
// VISTREL_UXPLAY. A variable that names no file is passed over without an error, and the search
// goes on.
std::optional<std::filesystem::path> find_uxplay(const HostPaths& paths) {
  if (paths.app_dir) {
    auto own = join(join(*paths.app_dir, "uxplay"), kUxplayName);
    if (is_file(own)) return own;
  }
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
  // A bare file name has no parent path; "." makes the lookups relative to the current folder.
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
      // app_data_dir does not create the folder. A failure here is ignored, and the registry
      // variable is set all the same.
      std::filesystem::create_directories(*paths.data_dir, ignored);
      spec.environment.emplace_back(
          "GST_REGISTRY_1_0", utf8(join(*paths.data_dir, "gst-registry.bin")));
    }
    return;
  }
  if (platform::file_kind(from_utf8(kDevelopmentFolder)) == platform::FileKind::directory) {
    // This value replaces the child's PATH, so the host's entries are carried over, after the
    // development folder so that its DLLs are found first.
    std::vector<std::string> entries{kDevelopmentFolder};
    if (auto host_path = platform::get_env("PATH")) {
      for (auto& entry : core::split_windows_path_list(*host_path)) entries.push_back(std::move(entry));
    }
    spec.environment.emplace_back("PATH", core::join_windows_path_list(entries));
  }
}

}  // namespace vistrel::host
