/*
 * Adds the open_url and set_fullscreen commands to the command table. Each handler checks its one
 * JSON argument, calls the function the backend supplied and turns the outcome into an answer.
 * Both are registered for the UI thread.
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
    // The type is tested before get, which would throw for a number or null.
    if (url == args.end() || !url->is_string()) {
      return failed_answer(argument_error("open_url", "url", "expected a string"));
    }
    std::string text = url->get<std::string>();
    if (!core::openable_outside(text)) {
      return failed_answer("Only web, mail and telephone addresses can be opened.");
    }
    // The string that passed the check is the one handed on, with no second read of the arguments.
    return null_or_failure(open(text));
  });

  commands.add("set_fullscreen", RunOn::ui_thread,
               [fullscreen = std::move(actions.set_fullscreen)](const nlohmann::json& args, ChannelClaims&) {
                 auto on = args.find("fullscreen");
                 if (on == args.end() || !on->is_boolean()) {
                   return failed_answer(argument_error("set_fullscreen", "fullscreen", "expected a boolean"));
                 }
                 if (!fullscreen(on->get<bool>())) return failed_answer("The window is not open.");
                 return null_answer();
               });
}

}  // namespace vistrel::shell
