/*
 * Text rules around files kept for the user: naming them, finding the folder they go in,
 * recognising PNG data, and wording a failure. Everything here works on its arguments alone and
 * never touches the disk, so whether a name is taken or a folder exists is for the caller to find
 * out. file_name_label turns free text into a label fit for dated_file_name, which inserts the
 * label exactly as given.
 */
#include "core/user_files.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace vistrel::core {

std::string dated_file_name(const std::tm& local, std::string_view extension, int attempt, std::string_view label) {
  char stamp[64];
  // std::tm counts years from 1900 and months from 0, hence the two additions. Zero-padded fields,
  // largest first, make names sort by time, and the dots stand where colons would, which
  // file_name_label treats as reserved.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string name = std::string("Vistrel ") + stamp;
  if (!label.empty()) name += " - " + std::string(label);
  // Attempt 1 has no suffix; attempt 2 with label "Phone" and extension "png" ends in " - Phone
  // (2).png".
  if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
  return name + "." + std::string(extension);
}

namespace {

// The UTF-8 character at `at` (valid text: the name was decoded lossily)
// and its length in bytes.
std::pair<char32_t, std::size_t> character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A character cut off by the end of the text takes up all the bytes left, so the caller's loop
  // ends there and no read goes past the end.
  if (at + length > text.size()) return {0xFFFD, text.size() - at};
  // The shift leaves the lead byte's payload bits: 1F, 0F or 07 for two, three or four bytes. C2
  // AD gives 2, then 2 << 6 | 2D = AD, the soft hyphen.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {value, length};
}

// Controls (C0, DEL, C1) and the invisible format characters (Unicode's
// Cf: direction marks and overrides, which could make "gnp.exe" read as
// "exe.png", zero-width ones, the soft hyphen): none belong in a file name.
bool is_control_or_format(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C ||
         c == 0x6DD || c == 0x70F || c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD ||
         (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

// Every run of blanks, reserved characters and controls shrinks to one space: "My: <Phone>."
// becomes "My Phone ." and, with its ends cut, "My Phone". The result may be empty, which
// dated_file_name takes as no label.
std::string file_name_label(std::string_view name) {
  constexpr std::string_view reserved = "/\\:*?\"<>|";
  std::string label;
  for (std::size_t at = 0; at < name.size();) {
    const auto [c, length] = character_at(name, at);
    // The range test must come before the cast: U+013A narrowed to a char would be 3A, a colon.
    const bool reserved_here = c < 0x80 && reserved.find(static_cast<char>(c)) != std::string_view::npos;
    const bool blank = is_control_or_format(c) || c == ' ' || reserved_here;
    if (blank) {
      if (!label.empty() && label.back() != ' ') label.push_back(' ');
    } else {
      label.append(name.substr(at, length));
    }
    at += length;
  }
  auto cut_ends = [&] {
    while (!label.empty() && (label.back() == ' ' || label.back() == '.')) label.pop_back();
    std::size_t front = 0;
    while (front < label.size() && (label[front] == ' ' || label[front] == '.')) ++front;
    label.erase(0, front);
  };
  cut_ends();
  if (label.size() > kMostFileLabelBytes) {
    // label[end] is the first byte dropped. If a three-byte character starts one byte before the
    // limit, that is its second byte, so end steps back once and the character goes whole.
    std::size_t end = kMostFileLabelBytes;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
    label.resize(end);
    // Shortening can expose a space or dot that was inside the label before.
    cut_ends();
  }
  return label;
}

namespace {

// Taking the CR off as well lets files with CRLF line ends pass the closing-quote test below.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// With home "/home/u", the value "$HOME/Pictures/" gives "/home/u/Pictures". Lines that don't fit
// the format are skipped without undoing an earlier match.
std::optional<std::string> user_dir_from_user_dirs(std::string_view text, std::string_view key, std::string_view home) {
  const std::string assignment = std::string(key) + "=";
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with(assignment)) continue;
    std::string_view value = line.substr(assignment.size());
    // The format is a quoted "$HOME/…" or an absolute "/…"; the last line wins.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string path;
    if (value.starts_with("$HOME")) {
      path = std::string(home) + std::string(value.substr(5));
    } else if (value.starts_with('/')) {
      path = std::string(value);
    } else {
      continue;
    }
    found = path;
  }
  if (!found) return std::nullopt;
  std::string stripped = *found;
  while (stripped.size() > 1 && stripped.back() == '/') stripped.pop_back();
  // Both sides lose their trailing slashes before the comparison, so a folder that is the home
  // directory itself counts as none, however it is written. The size test keeps "/" from becoming
  // empty.
  std::string home_text(home);
  while (home_text.size() > 1 && home_text.back() == '/') home_text.pop_back();
  if (stripped.empty() || stripped.front() != '/' || stripped == home_text) return std::nullopt;
  return stripped;
}

bool looks_like_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr std::array<std::uint8_t, 4> kHeader = {'I', 'H', 'D', 'R'};
  // Signature, then the first chunk: 4-byte length, "IHDR", 13 bytes, CRC.
  if (bytes.size() < 8 + 8 + 13 + 4) return false;
  // The length check above guarantees 33 bytes, so both comparisons stay in range; "IHDR" sits at
  // 12, after the 8-byte signature and the 4-byte length. Nothing beyond these two marks is
  // compared.
  return std::equal(kSignature.begin(), kSignature.end(), bytes.begin()) &&
         std::equal(kHeader.begin(), kHeader.end(), bytes.begin() + 12);
}

std::string folder_opener(std::optional<std::string_view> named) {
  // Only an absolute path is accepted; a bare command name, an empty one or none at all falls back
  // to the fixed path.
  if (named && named->starts_with('/')) return std::string(*named);
  return "/usr/bin/xdg-open";
}

// `why` comes without its full stop, which is added here: "Could not save", "disk full" and "/tmp"
// give "Could not save in /tmp: disk full."
std::string user_file_failure(std::string_view could_not, std::string_view why, std::optional<std::string_view> folder) {
  std::string sentence(could_not);
  if (folder) sentence.append(" in ").append(*folder);
  return sentence.append(": ").append(why).append(".");
}

}  // namespace vistrel::core
