// The host–page contract's shapes: start options, receiver status, and the
// reading rules that turn command arguments (JSON) into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/outcome.hpp"

#include <nlohmann/json_fwd.hpp>

namespace vistrel::core {

// The `options` argument of uxplay_start.
struct StartOptions {
  std::string name;
  bool audio = true;
  std::optional<std::uint32_t> fps;  // absent and null both mean "UxPlay's default"
  bool require_code = false;         // a new device must enter a code; absent means off
  unsigned phones = 1;               // receivers side by side, one phone each; absent and null mean 1
};

// The answer of uxplay_status.
struct ReceiverStatus {
  bool running = false;
  bool available = false;
  bool bonjour_missing = false;
  // Why the UxPlay found cannot ask for a code, once its version is known.
  std::optional<std::string> code_unavailable;
  // That the code it asks for holds back only iPhones, once its version is known.
  std::optional<std::string> code_limited;
  // That every phone is heard at once when several mirror, once the
  // version is known and it cannot hand over the sound.
  std::optional<std::string> every_phone_heard;
};

// Reads `options` of `command` by the contract's rules: unknown keys ignored,
// `name` string and `audio` boolean required, `fps` null/absent or a whole
// number 0..4294967295, `phones` null/absent or 1 to kMostPhonesAtOnce. A failure names the argument, the command and the reason.
Outcome<StartOptions> decode_start_options(const nlohmann::json& value, std::string_view command);

// {"running":…,"available":…,"bonjourMissing":…} with the keys in that
// order, then "codeUnavailable":"<sentence>" and "codeLimited":"<sentence>"
// and "everyPhoneHeard":"<sentence>" only when there is one.
std::string encode_receiver_status(const ReceiverStatus& status);

}  // namespace vistrel::core
