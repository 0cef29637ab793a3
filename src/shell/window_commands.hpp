// The commands every window offers its page: the URL opener and full screen.
// Their arguments and the opener's rule (web, mail and telephone addresses
// only) live here; each window backend supplies what the commands do.
#pragma once

#include <functional>
#include <string>

#include "core/outcome.hpp"

namespace vistrel::shell {

class CommandTable;

struct WindowActions {
  // Opens an address the rule allows in the user's default handler; fails
  // with the sentence the page shows.
  std::function<Outcome<>(const std::string& url)> open_url;
  // Enters or leaves full screen; false when the window is not open.
  std::function<bool(bool on)> set_fullscreen;
};

void register_window_commands(CommandTable& commands, WindowActions actions);

}  // namespace vistrel::shell
