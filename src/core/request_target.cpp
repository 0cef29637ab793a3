/*
 * Splits a target at its first '?', then the query at each '&' and each pair at its first '='.
 * Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its key or value.
 */
#include "core/request_target.hpp"

#include <utility>

namespace vistrel::core {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text. Decoded output is not scanned again: "%2541" becomes
    // "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (text[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) { return decode(text, false); }

std::string form_decode(std::string_view text) { return decode(text, true); }

RequestTarget parse_request_target(std::string_view target) {
  RequestTarget parsed;
  const auto question = target.find('?');
  parsed.path = percent_decode(target.substr(0, question));
  if (question == std::string_view::npos) return parsed;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    std::string key = form_decode(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? "" : form_decode(pair.substr(equals + 1));
    // emplace leaves an existing key alone, which is what keeps the first value. An empty pair, as
    // in "a=1&&b=2", is stored under the empty key.
    parsed.query.emplace(std::move(key), std::move(value));
    // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parsed;
}

}  // namespace vistrel::core
