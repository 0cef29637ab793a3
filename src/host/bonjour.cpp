#include "host/bonjour.hpp"


#include "core/windows_rules.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {
namespace {

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (platform::file_kind(name) == platform::FileKind::regular) return std::filesystem::path(name);
    return std::nullopt;
  }
  auto search = platform::get_env("PATH");
  if (!search) return std::nullopt;
  for (const auto& entry : core::split_posix_path_list(*search)) {
    if (entry.empty()) continue;
    auto candidate = std::filesystem::path(entry) / name;
    if (platform::file_kind(candidate) == platform::FileKind::regular) return candidate;
  }
  return std::nullopt;
}

std::string program_label(const std::string& installer) {
  return std::filesystem::path(installer).filename().string();
}

}  // namespace

bool Bonjour::missing() const {
  auto kind = platform::file_kind(config_.probe);
  return kind == platform::FileKind::missing || kind == platform::FileKind::directory;
}

std::optional<std::string> Bonjour::install() const {
  const std::string failure = "Could not run " + program_label(config_.installer) + ": ";
  auto program = find_program(config_.installer);
  if (!program) return failure + "program not found";

  platform::ChildSpec spec;
  spec.program = *program;
  spec.arguments = config_.installer_arguments;
  spec.pipe_output = false;  // the installer's own output is not captured
  auto started = platform::spawn(spec);
  if (!platform::ok(started)) return failure + std::get<platform::SystemError>(started).message;

  auto waited = std::get<platform::StartedChild>(started).child.wait();
  if (!platform::ok(waited)) return failure + std::get<platform::SystemError>(waited).message;
  std::int32_t code = std::get<std::int32_t>(waited);

  if (!missing()) return std::nullopt;
  return "Installing Bonjour failed (" + core::exit_status_text(code) + ").";
}

}  // namespace vistrel::host
