/*
 * Judges whether the discovery service is present by looking at a probe file, and runs the
 * configured installer to completion. Installation ends with the same probe check, so the outcome
 * rests on what is on disk.
 */
#include "host/bonjour.hpp"

#include "core/windows_rules.hpp"
#include "host/conventions.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

bool Bonjour::missing() const {
  auto kind = platform::file_kind(bonjour_probe_path(config_));
  return kind == platform::FileKind::missing || kind == platform::FileKind::directory;
}

std::optional<std::string> Bonjour::install() const {
  const std::string failure = "Could not run " + installer_label(config_.installer) + ": ";
  auto program = find_installer(config_.installer);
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

  // The exit code only feeds the message: a nonzero code still counts as success if the probe is
  // found, and code 0 without it reports failure.
  if (!missing()) return std::nullopt;
  return "Installing Bonjour failed (" + core::exit_status_text(code) + ").";
}

}  // namespace vistrel::host
