// Diagnostic commands for tests and benchmarks, registered only when the
// host was started with --test-commands: they let a test drive events and
// frame channels without a phone.
#pragma once

#include "host/app_handle.hpp"
#include "shell/commands.hpp"

namespace vistrel {

void register_test_commands(shell::CommandTable& table, host::AppHandlePtr app);

}  // namespace vistrel
