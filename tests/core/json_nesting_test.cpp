#include "core/json_nesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel::core {
namespace {

std::string arrays_nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonNesting, CountsOnlyTheBracketsOutsideStrings) {
  struct Case {
    std::string text;
    int limit;
    bool deeper;
  };
  const std::vector<Case> cases = {
      {"", 0, false},
      {"1", 0, false},
      {"{}", 0, true},
      {"{}", 1, false},
      {arrays_nested(64), 64, false},
      {arrays_nested(65), 64, true},
      {R"({"a":[1,{"b":[]}]})", 4, false},
      {R"({"a":[1,{"b":[]}]})", 3, true},
      {"[[],[],[]]", 2, false},  // siblings do not add up
      {R"(["[[[{{{"])", 1, false},
      {R"({"k]}":"}]"})", 1, false},
      {R"(["\"[[["])", 1, false},     // an escaped quote does not end the string
      {R"(["\\",[[]]])", 2, true},    // an escaped backslash does not escape the quote after it
      {R"("[[[)", 0, false},          // an unterminated string hides the rest
      {"]]][[", 1, true},             // stray closers make no room
      {"[]}}[[", 1, true},
      {"[", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nested_deeper_than(c.text, c.limit), c.deeper) << c.text << " limit " << c.limit;
  }
}

}  // namespace
}  // namespace vistrel::core
