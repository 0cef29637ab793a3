/*
 * Probes for the discovery daemon and runs its installer, taking a probe made afterwards, not the
 * installer's exit status, as proof of success.
 */
#include "host/bonjour.hpp"

#include "core/windows_rules.hpp"
#include "host/conventions.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

bool Bonjour::missing() const {
  auto kind = platform::file_kind(bonjour_probe_path(config_));
  // Every other kind counts as present, so the probe need not be a regular file: the default one
  // is a socket.
  return kind == platform::FileKind::missing || kind == platform::FileKind::directory;
}

Outcome<> Bonjour::install() const {
  auto could_not_run = [&](const std::string& why) {
    return Failure{"Could not run " + installer_label(config_.installer) + ": " + why};
  };
  auto program = find_installer(config_.installer);
  if (!program) return could_not_run("program not found");

  platform::ChildSpec spec;
  spec.program = *program;
  spec.arguments = config_.installer_arguments;
  spec.pipe_output = false;  // the installer's own output is not captured
  auto started = platform::spawn(spec);
  if (!started) return could_not_run(started.reason());

  auto waited = started.value().child.wait();
  if (!waited) return could_not_run(waited.reason());
  // An installer that exits non-zero still succeeds if the probe exists; exit 0 without it fails.
  if (!missing()) return {};
  return Failure{"Installing Bonjour failed (" + core::exit_status_text(waited.value()) + ")."};
}

}  // namespace vistrel::host
