/*
 * Names the receivers that run side by side, manages their device ids and words the texts about
 * them. An id is drawn by device_id_from, stored one per line by device_ids_text, read back by
 * device_ids_from_text and given to UxPlay by device_id_arguments. Receivers count from 1, and the
 * first is special: it keeps the plain name and gets no id argument.
 */
#include "core/receiver_set.hpp"

namespace vistrel::core {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// UxPlay 1.67 added an address to -m; before it, -m only draws a random one.
constexpr UxplayVersion kFirstUxplayWithDeviceIdAddress{1, 67};

}  // namespace

std::string receiver_name(std::string_view name, unsigned number) {
  std::string text(name);
  if (number > 1) text += " " + std::to_string(number);
  return text;
}

std::string receiver_choice_text(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last joint is " or ", the others are commas: three names read "A, B or C", two read "A
    // or B". A single name stands alone and an empty list gives an empty text.
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

// Gives six upper-case hex pairs joined by colons. Only the first byte is altered: 0xFF becomes
// 0xFE and 0x01 becomes 0x02.
std::string device_id_from(std::span<const std::uint8_t, 6> random) {
  std::string id;
  for (std::size_t i = 0; i < random.size(); ++i) {
    // The first byte: locally administered (bit 1 set), unicast (bit 0 clear).
    const std::uint8_t byte = i == 0 ? static_cast<std::uint8_t>((random[i] & 0xFC) | 0x02) : random[i];
    if (i > 0) id.push_back(':');
    id.push_back(kHexDigits[byte >> 4]);
    id.push_back(kHexDigits[byte & 15]);
  }
  return id;
}

bool is_device_id(std::string_view text) {
  // Six pairs and five colons make 17 characters.
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every third position (2, 5, 8, 11, 14) must be a colon. Lower-case digits pass too, although
    // device_id_from writes upper case.
    if (i % 3 == 2 ? text[i] != ':' : !is_hex(text[i])) return false;
  }
  return true;
}

std::vector<std::string> device_ids_from_text(std::string_view text) {
  std::vector<std::string> ids;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Reading ends at the first bad line, blank ones included, and keeps the ids before it.
    // Skipping the line instead would move later ids up a place.
    if (!is_device_id(line)) break;
    ids.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return ids;
}

std::string device_ids_text(const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) text += id + "\n";
  return text;
}

std::vector<std::string> device_id_arguments(std::optional<UxplayVersion> version, unsigned number,
                                             const std::optional<std::string>& device_id) {
  if (number <= 1) return {};
  // An unknown version counts as new enough. With an id, 1.67 gets "-m" and the address; 1.66, or
  // a missing id, gets "-m" alone.
  if (device_id && (!version || *version >= kFirstUxplayWithDeviceIdAddress)) return {"-m", *device_id};
  return {"-m"};
}

std::optional<std::string> phone_name_in(std::string_view line) {
  constexpr std::string_view prefix = "connection request from ";
  constexpr std::string_view device = " with deviceID = ";
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  // Searching from the end lets the phone's name itself contain " with deviceID = ".
  const auto device_at = line.rfind(device);
  if (device_at == std::string_view::npos) return std::nullopt;
  const std::string_view id = line.substr(device_at + device.size());
  if (id.empty() || id.find(' ') != std::string_view::npos) return std::nullopt;
  line = line.substr(0, device_at);
  // "<name> (<model>)": the model is the last parenthesis.
  const auto model_at = line.rfind(" (");
  // For "Desk (old) (iPhone14,5)" the last " (" opens the model, so the name is "Desk (old)".
  if (model_at == std::string_view::npos || !line.ends_with(')')) return std::nullopt;
  std::string_view name = line.substr(0, model_at);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::string receiver_log_line(std::string_view receiver_name, std::string_view line) {
  if (receiver_name.empty()) return std::string(line);
  std::string text = "[";
  text.append(receiver_name);
  text += "] ";
  text.append(line);
  return text;
}

std::optional<std::string> every_phone_heard_note(std::optional<UxplayVersion> version) {
  // An unknown version yields no note, which also makes the dereference below valid.
  if (!version || *version >= kFirstUxplayWithSoundRtp) return std::nullopt;
  return "With UxPlay " + version_text(*version) + " every phone is heard at once; UxPlay " +
         version_text(kFirstUxplayWithSoundRtp) + " or newer plays only the phone in the spotlight.";
}

}  // namespace vistrel::core
