// Several receivers side by side, one phone each (a UxPlay serves one phone
// at a time): how many a start may ask for, the name each is advertised
// under, the device ID that tells it apart on the network, the name a phone
// gives when it connects, and how the log tells their lines apart.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/uxplay_command.hpp"

namespace vistrel::core {

inline constexpr unsigned kMostPhonesAtOnce = 4;

// Receiver `number` (1-based) of a start advertised as `name`: "Vistrel",
// then "Vistrel 2", "Vistrel 3", ….
std::string receiver_name(std::string_view name, unsigned number);

// The page's words for the receivers a phone can pick: "Vistrel",
// "Vistrel or Vistrel 2", "Vistrel, Vistrel 2 or Vistrel 3".
std::string receiver_choice_text(const std::vector<std::string>& names);

// A device ID of ours, "02:4F:…" (six bytes, locally administered and
// unicast, so it can be no network card's), from six random bytes.
std::string device_id_from(std::span<const std::uint8_t, 6> random);

// Whether `text` is a device ID as UxPlay's -m takes it: six two-digit hex
// bytes separated by colons.
bool is_device_id(std::string_view text);

// The stored device IDs of receivers 2, 3, … (one per line, in order), read
// leniently: a line that is no device ID ends the list there.
std::vector<std::string> device_ids_from_text(std::string_view text);
std::string device_ids_text(const std::vector<std::string>& ids);

// The arguments that set receiver `number` apart from the first: none for
// the first (UxPlay's own device ID, which phones that paired know), else
// "-m <device_id>" where the release takes an address (1.67 on) and a bare
// "-m" (a random one each start) before that. nullopt device_id: bare "-m".
std::vector<std::string> device_id_arguments(std::optional<UxplayVersion> version, unsigned number,
                                             const std::optional<std::string>& device_id);

// The phone's name in UxPlay's line for a phone that asks to connect
// ("connection request from Anna's iPhone (iPhone15,2) with deviceID =
// 7A:…"), or nullopt for any other line. The name is the phone's own text.
std::optional<std::string> phone_name_in(std::string_view line);

// A line of receiver `receiver_name`'s UxPlay, or the host's line about it,
// as the log shows it when several run: "[Vistrel 2] line". Without a name
// (one receiver) the line as it is.
std::string receiver_log_line(std::string_view receiver_name, std::string_view line);

// For a release that cannot hand over its sound: the settings' sentence that
// every phone is heard at once when several mirror; nothing for the others.
std::optional<std::string> every_phone_heard_note(std::optional<UxplayVersion> version);

}  // namespace vistrel::core
