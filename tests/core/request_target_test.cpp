/*
 * Table-driven checks of how a request target is split and decoded. The first test runs one text
 * through both decoders, which differ in what they make of a plus sign. The second takes whole
 * targets apart and shows that splitting comes before decoding, so an escaped separator stays
 * plain data.
 */
#include "core/request_target.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace vistrel::core {
namespace {

TEST(PercentDecode, EscapesAndPlusSigns) {
  struct Case {
    std::string text;
    std::string as_path;  // percent_decode
    std::string as_form;  // form_decode
  };
  // A % without two hex digits after it stays as text and scanning goes on at the next character:
  // in %%41 the first % is kept, then %41 becomes A.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"%41%42", "AB", "AB"},
      {"%4a%4A%e9", "JJ\xE9", "JJ\xE9"},
      {"%20", " ", " "},
      {std::string("a%00b"), std::string("a\0b", 3), std::string("a\0b", 3)},
      {"%2541", "%41", "%41"},  // decoded once only
      {"%", "%", "%"},
      {"%4", "%4", "%4"},
      {"ab%", "ab%", "ab%"},
      {"ab%4", "ab%4", "ab%4"},
      {"%zz", "%zz", "%zz"},
      {"%4z", "%4z", "%4z"},
      {"%%41", "%A", "%A"},
      {"a+b", "a+b", "a b"},
      {"%2B", "+", "+"},
      {"%2b+", "++", "+ "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.as_path) << c.text;
    EXPECT_EQ(form_decode(c.text), c.as_form) << c.text;
  }
}

TEST(RequestTarget, PathAndQuery) {
  using Query = std::unordered_map<std::string, std::string>;
  struct Case {
    std::string target;
    std::string path;
    Query query;
  };
  // The first value of a repeated name wins, and the first = ends the name, so a==b gives a the
  // value =b. An empty piece between two & adds an empty name; one after the last & adds nothing.
  const std::vector<Case> cases = {
      {"/bridge", "/bridge", {}},
      {"/bridge?", "/bridge", {}},
      {"?id=1", "", {{"id", "1"}}},
      {"/channel?token=ab12&id=7", "/channel", {{"token", "ab12"}, {"id", "7"}}},
      {"/x?token=first&token=second", "/x", {{"token", "first"}}},
      {"/x?flag&a=1", "/x", {{"flag", ""}, {"a", "1"}}},
      {"/x?a=1&&b=2", "/x", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"/x?a=1&", "/x", {{"a", "1"}}},
      {"/x?a==b", "/x", {{"a", "=b"}}},
      {"/x?to%6Ben=a%2Bb+c", "/x", {{"token", "a+b c"}}},
      {"/x?a%3Db=1", "/x", {{"a=b", "1"}}},
      {"/x?a=%26b=2", "/x", {{"a", "&b=2"}}},
      {"/a+b%20c", "/a+b c", {}},
      {"/%3F?a=1", "/?", {{"a", "1"}}},
      {"/fr%61mes?id=1", "/frames", {{"id", "1"}}},
  };
  for (const auto& c : cases) {
    const RequestTarget parsed = parse_request_target(c.target);
    EXPECT_EQ(parsed.path, c.path) << c.target;
    EXPECT_EQ(parsed.query, c.query) << c.target;
  }
}

}  // namespace
}  // namespace vistrel::core
