// Reading an HTTP request's target ("/path?key=value&..."): the decoded
// path and query the bridge decides on. A path keeps '+' as a plus sign;
// query keys and values are form-encoded, where '+' is a space.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace vistrel::core {

struct RequestTarget {
  std::string path;
  // A key given more than once keeps its first value; a key without '='
  // has the empty value.
  std::unordered_map<std::string, std::string> query;
};

RequestTarget parse_request_target(std::string_view target);

// "%XX" (either case) becomes that byte; an escape that is cut short or not
// hexadecimal stays as written. '+' stays '+'.
std::string percent_decode(std::string_view text);

// As percent_decode, but '+' is a space ("%2B" is still a plus sign).
std::string form_decode(std::string_view text);

}  // namespace vistrel::core
