/*
 * Reads UxPlay's output lines, track file and cover file into numbers, flags and text. The line
 * readers move one position, `at`, through the text, matching literals and numbers in turn, and
 * give nullopt at the first mismatch. They also insist that nothing is left over at the end, so a
 * line that merely resembles the expected one is not taken for it. Track text follows another
 * path: cut at its NUL, split into lines, decoded, trimmed and shortened.
 */
#include "core/now_playing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "core/text_lines.hpp"

namespace vistrel::core {
namespace {

// UxPlay's 1×1 PNG for "no cover yet", byte for byte.
constexpr std::array<std::uint8_t, 95> kUxplayPlaceholderCover = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00, 0x25, 0xdb, 0x56,
    0xca, 0x00, 0x00, 0x00, 0x03, 0x50, 0x4c, 0x54, 0x45, 0x00, 0x00, 0x00, 0xa7, 0x7a, 0x3d, 0xda,
    0x00, 0x00, 0x00, 0x01, 0x74, 0x52, 0x4e, 0x53, 0x00, 0x40, 0xe6, 0xd8, 0x66, 0x00, 0x00, 0x00,
    0x0a, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xe2,
    0x21, 0xbc, 0x33, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// `at` moves only on a match. It must not exceed text.size(), since substr throws beyond the end;
// exactly at the end it yields an empty piece, which simply fails to match.
bool read_literal(std::string_view text, std::size_t& at, std::string_view literal) {
  if (text.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// Reads "m:ss" (after the spaces UxPlay pads it with; minutes up to 6
// digits, seconds two digits below 60) at `at`, answering seconds.
std::optional<int> read_minutes_seconds(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  auto minutes = read_decimal(text, at, 6);
  if (!minutes || !read_literal(text, at, ":")) return std::nullopt;
  // The start is kept to count the digits afterwards: "3:5" and "3:05" give the same number, but
  // only the second is valid.
  const std::size_t seconds_at = at;
  auto seconds = read_decimal(text, at, 2);
  if (!seconds || at - seconds_at != 2 || *seconds >= 60) return std::nullopt;
  // The largest result, 999999 * 60 + 59 = 59999999, fits an int.
  return static_cast<int>(*minutes * 60 + *seconds);
}

// Reads "name=<digits>" at `at`, answering the number (0 to 999).
std::optional<unsigned> read_field(std::string_view text, std::size_t& at, std::string_view name) {
  if (!read_literal(text, at, name)) return std::nullopt;
  return read_decimal(text, at, 3);
}

}  // namespace

bool writes_track_file(std::optional<UxplayVersion> version) { return !version || *version >= kFirstUxplayWithTrackFile; }

std::vector<std::string> music_file_arguments(std::optional<UxplayVersion> version, const std::string& track_file,
                                              const std::string& cover_file) {
  if (!writes_track_file(version)) return {};
  return {"-md", track_file, "-ca", cover_file};
}

std::optional<bool> sound_start_is_screens(std::string_view line) {
  // "ct=%d spf=%d usingScreen=%d isMedia=%d  audioFormat=0x%lx"
  std::size_t at = 0;
  // The values of ct and spf are dropped; they are read only to prove that the line has the right
  // shape.
  if (!read_field(line, at, "ct=") || !read_literal(line, at, " ") || !read_field(line, at, "spf=") ||
      !read_literal(line, at, " ")) {
    return std::nullopt;
  }
  auto screen = read_field(line, at, "usingScreen=");
  // The flag is 0 or 1; a larger number means this is not the expected line.
  if (!screen || *screen > 1 || !read_literal(line, at, " ")) return std::nullopt;
  auto media = read_field(line, at, "isMedia=");
  if (!media || *media > 1 || !read_literal(line, at, "  audioFormat=0x")) return std::nullopt;
  const std::size_t hex_start = at;
  while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]))) ++at;
  // At least one hex digit is needed and the line must end with the last one, so a bare "0x" or
  // trailing text is refused.
  if (at == hex_start || at != line.size()) return std::nullopt;
  return *screen == 1;
}

// The whole line must be equal; a longer line that contains these words does not count as a stop.
bool is_sound_stop_line(std::string_view line) { return line == "raop_rtp stopped audio"; }

std::optional<double> phone_volume_db(std::string_view line) {
  constexpr std::string_view prefix = "AirPlay volume ";
  constexpr std::string_view suffix = " dB";
  if (!line.starts_with(prefix) || !line.ends_with(suffix)) return std::nullopt;
  // In "AirPlay volume dB" the prefix and suffix share a space, so the length wraps around and
  // substr gives "dB", which the digit check then refuses.
  std::string_view number = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  // UxPlay prints "%.6f": an optional minus, digits, a point, six digits.
  std::size_t at = number.starts_with('-') ? 1 : 0;
  if (!read_decimal(number, at, 4) || !read_literal(number, at, ".")) return std::nullopt;
  const std::size_t fraction = at;
  if (!read_decimal(number, at, 6) || at - fraction != 6 || at != number.size()) return std::nullopt;
  // strtod needs a NUL-terminated string, which a string_view into a longer line is not, hence the
  // copy.
  return std::strtod(std::string(number).c_str(), nullptr);
}

// Linear between the two ends: -15 dB gives (-15 + 30) / 30 = 0.5. The early returns keep
// everything outside the range at exactly 0 or 1.
double volume_fraction(double db) {
  if (db <= -30.0) return 0.0;  // -144: muted
  if (db >= 0.0) return 1.0;
  return (db + 30.0) / 30.0;
}

std::optional<TrackProgress> track_progress(std::string_view segment) {
  // "audio progress (min:sec): %3d:%2.2d; remaining: %3d:%2.2d; track length %d:%2.2d"
  std::size_t at = 0;
  if (!read_literal(segment, at, "audio progress (min:sec):")) return std::nullopt;
  auto elapsed = read_minutes_seconds(segment, at);
  if (!elapsed || !read_literal(segment, at, "; remaining:")) return std::nullopt;
  auto remaining = read_minutes_seconds(segment, at);
  if (!remaining || !read_literal(segment, at, "; track length ")) return std::nullopt;
  auto total = read_minutes_seconds(segment, at);
  // The three times must agree: 0:02 and 3:18 are 2 + 198 = 200 seconds, which is 3:20. A line
  // whose parts do not add up is dropped.
  if (!total || at != segment.size() || *elapsed + *remaining != *total) return std::nullopt;
  return TrackProgress{*elapsed, *total};
}

std::string cut_to_characters(std::string text, std::size_t characters) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A byte that does not continue a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    // The cut happens only when one character too many begins, so a text of exactly `characters`
    // comes back unchanged. Cutting at a starting byte never splits a sequence: "abcd" cut to 3
    // becomes "abc…".
    if (count == characters) {
      text.resize(at);
      text += "…";
      return text;
    }
    ++count;
  }
  return text;
}

std::optional<TrackFacts> track_facts_from_file(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  bytes.remove_suffix(1);
  // UxPlay copies each value up to its first NUL; anything after a NUL is not its text.
  bytes = bytes.substr(0, bytes.find('\0'));
  TrackFacts facts;
  bool seen_title = false, seen_artist = false, seen_album = false;
  auto take = [](std::string_view line, std::string_view key, bool& seen, std::string& field) {
    // `seen` is separate from the field because the first line may hold an empty value, and a
    // later line with the same key must still not replace it.
    if (seen || !line.starts_with(key)) return;
    seen = true;
    // Decoding comes before the cut, which counts characters by their UTF-8 bytes.
    field = cut_to_characters(trim_white_space(decode_utf8_lossy(line.substr(key.size()))),
                              kMostTrackFieldCharacters);
  };
  for (std::size_t start = 0; start < bytes.size();) {
    // A last line without a newline runs to the end of the text; `start` then lands past the end
    // and the loop stops.
    std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    std::string_view line = bytes.substr(start, end - start);
    take(line, "Title: ", seen_title, facts.title);
    take(line, "Artist: ", seen_artist, facts.artist);
    take(line, "Album: ", seen_album, facts.album);
    start = end + 1;
  }
  return facts;
}

std::optional<std::string> cover_refusal(std::uintmax_t size, std::span<const std::uint8_t> bytes) {
  // Size is judged first, from `size` and not from bytes.size(), because for a file that is too
  // large `bytes` may hold only its beginning.
  if (size > kMostCoverBytes) {
    return "it is larger than " + std::to_string(kMostCoverBytes / (1024 * 1024)) + " MB";
  }
  // A JPEG starts with its SOI marker and the first segment's marker.
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
    return std::string("it is not a JPEG image");
  }
  return std::nullopt;
}

bool is_placeholder_cover(std::span<const std::uint8_t> bytes) {
  return std::ranges::equal(bytes, kUxplayPlaceholderCover);
}

}  // namespace vistrel::core
