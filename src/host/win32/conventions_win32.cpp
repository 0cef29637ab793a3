// The Windows conventions: paths as UTF-8 text, programs looked up as
// Windows does, and Bonjour's dnssd.dll as the probe.
#include "host/win32/bonjour_win32.hpp"
#include "host/conventions.hpp"

#include "core/windows_rules.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32_folders.hpp"

namespace vistrel::host {
namespace {

std::string utf8(const std::filesystem::path& path) { return path_text(path); }

std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool is_file(const std::filesystem::path& path) {
  return platform::file_kind(path) == platform::FileKind::regular;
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

}  // namespace vistrel::host
