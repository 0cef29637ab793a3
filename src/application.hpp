// Start-up and registration: the bridge, the receiver record, the command
// handler and the exit hook, then the window (or browser mode) until the
// user closes it.
#pragma once

#include "core/launch_options.hpp"

namespace vistrel {

using core::LaunchOptions;

// Runs the application; the process's exit status.
int run_application(const LaunchOptions& options, int argc, char** argv);

}  // namespace vistrel
