/*
 * Tests the two rules for addresses: navigation_verdict decides whether the window stays, hands
 * the address outside or refuses it, and openable_outside decides what the opener may take. They
 * differ on purpose-built cases such as mailto, which navigation refuses and the opener accepts.
 */
#include "core/navigation_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel::core {
namespace {

TEST(NavigationVerdict, TheWindowStaysOnItsOwnPage) {
  struct Case {
    std::string url;
    NavigationVerdict verdict;
  };
  // app.evil and application both begin with the text of the origin, so a bare prefix test would
  // let them stay; the origin has to end there or be followed by a slash. The upper-case HTTPS row
  // pins the scheme comparison as case-sensitive.
  const std::vector<Case> cases = {
      {"vistrel://app/index.html", NavigationVerdict::stay},
      {"vistrel://app/", NavigationVerdict::stay},
      {"vistrel://app", NavigationVerdict::stay},
      {"vistrel://app/index.html#log", NavigationVerdict::stay},
      {"vistrel://app.evil/index.html", NavigationVerdict::refuse},
      {"vistrel://application/", NavigationVerdict::refuse},
      {"https://github.com/FDH2/UxPlay", NavigationVerdict::open_outside},
      {"http://example.com/", NavigationVerdict::open_outside},
      {"file:///etc/passwd", NavigationVerdict::refuse},
      {"about:blank", NavigationVerdict::refuse},
      {"javascript:alert(1)", NavigationVerdict::refuse},
      {"data:text/html,<p>x</p>", NavigationVerdict::refuse},
      {"mailto:someone@example.com", NavigationVerdict::refuse},
      {"HTTPS://EXAMPLE.COM/", NavigationVerdict::refuse},
      {"", NavigationVerdict::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_verdict(c.url, "vistrel://app"), c.verdict) << c.url;
  }
}

TEST(OpenableOutside, OnlyWebMailAndTelephoneAddresses) {
  for (const char* url : {"http://a.b/", "https://a.b/", "mailto:x@y.z", "tel:+4912345"}) {
    EXPECT_TRUE(openable_outside(url)) << url;
  }
  // The window's own origin is refused here too, although navigation stays on it.
  for (const char* url : {"file:///bin/sh", "ftp://a.b/", "smb://host/share", "vistrel://app/", "", "javascript:0"}) {
    EXPECT_FALSE(openable_outside(url)) << url;
  }
}

}  // namespace
}  // namespace vistrel::core
