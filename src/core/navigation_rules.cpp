#include "core/navigation_rules.hpp"

namespace vistrel::core {

bool openable_outside(std::string_view url) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

NavigationVerdict navigation_verdict(std::string_view url, std::string_view own_origin) {
  // The origin must end right there: "vistrel://app.evil/" is another one.
  if (url.starts_with(own_origin)) {
    std::string_view rest = url.substr(own_origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
      return NavigationVerdict::stay;
    }
  }
  // A longer name that merely begins with the own origin also lands here and is refused; so are
  // "mailto:" and "tel:", although openable_outside accepts them.
  if (url.starts_with("http://") || url.starts_with("https://")) return NavigationVerdict::open_outside;
  return NavigationVerdict::refuse;
}

}  // namespace vistrel::core
