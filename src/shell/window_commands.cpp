/*
 * Registers two commands that turn a page's JSON arguments into calls on the callbacks a window
 * backend supplies. Each handler checks its argument first, calls the callback only when the check
 * passes, and reports a refusal or a failed call as an error result. The callbacks are moved into
 * the handlers, which the table is told to run on the UI thread.
 */
#include "shell/window_commands.hpp"

#include <nlohmann/json.hpp>

#include "core/navigation_rules.hpp"
#include "shell/commands.hpp"

namespace vistrel::shell {

void register_window_commands(CommandTable& commands, WindowActions actions) {
  // A page must not start arbitrary programs through the opener: other
  // schemes are refused before the window sees them.
  commands.add("open_url", RunOn::ui_thread, [open = std::move(actions.open_url)](const nlohmann::json& args, ChannelClaims&) {
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) {
      return CommandResult::error(argument_error("open_url", "url", "expected a string"));
    }
    std::string text = url->get<std::string>();
    if (!core::openable_outside(text)) {
      return CommandResult::error("Only web, mail and telephone addresses can be opened.");
    }
    // The opener returns text only when it failed; an empty optional means success.
    if (auto failure = open(text)) return CommandResult::error(*failure);
    return CommandResult::null();
  });

  commands.add("set_fullscreen", RunOn::ui_thread,
               [fullscreen = std::move(actions.set_fullscreen)](const nlohmann::json& args, ChannelClaims&) {
                 auto on = args.find("fullscreen");
                 // A number such as 1 is refused too, so get<bool>() below only meets a real
                 // boolean.
                 if (on == args.end() || !on->is_boolean()) {
                   return CommandResult::error(argument_error("set_fullscreen", "fullscreen", "expected a boolean"));
                 }
                 if (!fullscreen(on->get<bool>())) return CommandResult::error("The window is not open.");
                 return CommandResult::null();
               });
}

}  // namespace vistrel::shell
