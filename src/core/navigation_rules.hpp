// Where the window may go: its own page, and nothing else. Web addresses a
// page links to open in the user's browser instead; every other address
// (a dropped file, a script's jump elsewhere) is refused. The URL opener
// shares the list of addresses it may hand to the system.
#pragma once

#include <string_view>

namespace vistrel::core {

// Web, mail and telephone addresses: what the URL opener may hand to the
// system's default handlers. Nothing that could start another program.
bool openable_outside(std::string_view url);

enum class NavigationVerdict {
  stay,          // the app's own page under `own_origin`: the window follows it
  open_outside,  // an http or https address: the default browser shows it
  refuse,        // anything else: nothing happens
};

// `own_origin` is the page's origin without a trailing slash ("vistrel://app").
NavigationVerdict navigation_verdict(std::string_view url, std::string_view own_origin);

}  // namespace vistrel::core
