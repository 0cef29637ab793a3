/*
 * Process output becomes displayable text in steps: LineSplitter cuts the byte stream at line
 * ends, wherever the chunks happen to break, then log_line_from_raw repairs one line's UTF-8 and
 * trims its end. The splitter carries the unfinished line and a CR flag between calls, so each
 * stream needs a splitter to itself and a finish() at its end. The other functions keep no state.
 */
#include "core/text_lines.hpp"

#include <array>
#include <utility>

namespace vistrel::core {

void LineSplitter::feed(std::string_view chunk, std::vector<std::string>& lines) {
  std::size_t start = 0;
  while (start < chunk.size()) {
    // The flag outlives the call because a chunk can end between CR and LF: "a\r" then "\nb" emits
    // "a\r" once and leaves "b" pending. Without it the LF would come out as a line of its own.
    if (after_carriage_return_) {
      after_carriage_return_ = false;
      // CRLF ends one line: its LF went with the CR.
      if (chunk[start] == '\n') {
        ++start;
        continue;
      }
    }
    const std::size_t end = chunk.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      pending_.append(chunk.substr(start));
      return;
    }
    pending_.append(chunk.substr(start, end + 1 - start));
    // A moved-from string has an unspecified value; the clear() below guarantees that the next
    // line starts empty.
    lines.push_back(std::move(pending_));
    pending_.clear();
    after_carriage_return_ = chunk[end] == '\r';
    start = end + 1;
  }
}

std::optional<std::string> LineSplitter::finish() {
  // Otherwise an LF opening the next stream would be swallowed as the second half of an old CRLF.
  after_carriage_return_ = false;
  if (pending_.empty()) return std::nullopt;
  std::string tail = std::move(pending_);
  pending_.clear();
  return tail;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Enough for valid input; a replaced byte can grow to the three bytes of U+FFFD, so the string
  // may still reallocate.
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length and allowed range of the second byte per lead byte; the later
    // bytes are always 80..BF. This excludes overlongs, surrogates and
    // values above U+10FFFF at the earliest byte that shows them.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if (in_range(lead, 0xE1, 0xEC) || in_range(lead, 0xEE, 0xEF)) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3;
      high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (in_range(lead, 0xF1, 0xF3)) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      high = 0x8F;
    } else {
      // No character starts with 80..C1 or F5..FF, so each such byte is replaced alone. ED A0 80
      // thus gives three U+FFFD: ED stops at A0, which is above 9F, then A0 and 80 land here one
      // by one.
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < n) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const bool fits = taken == 1 ? in_range(next, low, high) : in_range(next, 0x80, 0xBF);
      if (!fits) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);  // the whole valid prefix is one maximal subpart
    }
    // The byte that did not fit is not consumed but read again as a lead: E2 82 41 gives one
    // U+FFFD for E2 82, then "A". As taken is at least 1, the loop advances every time.
    i += taken;
  }
  return out;
}

namespace {

// UTF-8 encodings of every White_Space character. Each begins with a lead
// byte and is complete, so a match at either end of any byte string is a
// whole character.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20",
    "\xC2\x85",                                                           // U+0085
    "\xC2\xA0",                                                           // U+00A0
    "\xE1\x9A\x80",                                                       // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",                       // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9",                                       // U+2028, U+2029
    "\xE2\x80\xAF",                                                       // U+202F
    "\xE2\x81\x9F",                                                       // U+205F
    "\xE3\x80\x80",                                                       // U+3000
};

// Size in bytes of the white-space character that ends the text; 0 when there is none, which stops
// the trimming loop.
std::size_t white_space_suffix(std::string_view text) {
  for (const std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::size_t white_space_prefix(std::string_view text) {
  for (const std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view without_trailing(std::string_view text) {
  while (const std::size_t size = white_space_suffix(text)) text.remove_suffix(size);
  return text;
}

}  // namespace

std::string trim_trailing_white_space(std::string text) {
  // The view points into text itself, so only its size is used, taken before resize() shortens the
  // string.
  text.resize(without_trailing(text).size());
  return text;
}

std::string trim_white_space(std::string_view text) {
  while (const std::size_t size = white_space_prefix(text)) text.remove_prefix(size);
  return std::string(without_trailing(text));
}

// Bytes that were not valid UTF-8 are U+FFFD by the time of trimming and so survive it; a line of
// white space alone becomes empty.
std::string log_line_from_raw(std::string_view raw_line) {
  return trim_trailing_white_space(decode_utf8_lossy(raw_line));
}

// Without a digit `at` stays where it was; with too many it has already moved past the first
// most_digits. Leading zeros count as digits.
std::optional<unsigned> read_decimal(std::string_view text, std::size_t& at, std::size_t most_digits) {
  const std::size_t start = at;
  unsigned value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Tested before the digit is added: with the limit at 9, value never exceeds 999999999, which
    // fits 32 bits.
    if (at - start == most_digits) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
  }
  if (at == start) return std::nullopt;
  return value;
}

}  // namespace vistrel::core
