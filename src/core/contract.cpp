/*
 * Turns a command's JSON argument into StartOptions and a ReceiverStatus into JSON text. Decoding
 * takes the keys in a fixed order and returns at the first fault, so a request with several faults
 * reports just the earliest one. The options leave the function only after every check has passed;
 * a half-filled value is never handed back.
 */
#include "core/contract.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/receiver_set.hpp"

namespace vistrel::core {
namespace {

Failure argument_error(std::string_view command, std::string_view reason) {
  return Failure{"invalid args `options` for command `" + std::string(command) + "`: " + std::string(reason)};
}

const char* json_type_name(const nlohmann::json& value) {
  // is_number() is true for floats as well, so the fraction test has to come first. type_name()
  // would call both kinds "number".
  if (value.is_number_float()) return "floating point number";
  if (value.is_number()) return "integer";
  return value.type_name();
}

}  // namespace

Outcome<StartOptions> decode_start_options(const nlohmann::json& value, std::string_view command) {
  if (!value.is_object()) {
    return argument_error(command, std::string("invalid type: ") + json_type_name(value) + ", expected an object");
  }
  StartOptions options;

  auto name = value.find("name");
  if (name == value.end()) return argument_error(command, "missing field `name`");
  if (!name->is_string()) {
    return argument_error(command, std::string("invalid type for field `name`: ") + json_type_name(*name) +
                                       ", expected a string");
  }
  options.name = name->get<std::string>();

  auto audio = value.find("audio");
  if (audio == value.end()) return argument_error(command, "missing field `audio`");
  if (!audio->is_boolean()) {
    return argument_error(command, std::string("invalid type for field `audio`: ") + json_type_name(*audio) +
                                       ", expected a boolean");
  }
  options.audio = audio->get<bool>();

  auto fps = value.find("fps");
  // An explicit null is skipped just like a missing key, so the default from StartOptions stays in
  // place.
  if (fps != value.end() && !fps->is_null()) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    // The parser stores whole numbers without a minus sign as unsigned, so -1 and 30.0 both fail
    // the first test. Reading 64 bits before comparing matters: 4294967296 narrowed first would
    // wrap to 0 and pass.
    if (fps->is_number_unsigned() && fps->get<std::uint64_t>() <= max) {
      options.fps = static_cast<std::uint32_t>(fps->get<std::uint64_t>());
    } else if (fps->is_number()) {  // a fraction, a negative or a too large number
      return argument_error(command, "invalid value for field `fps`: " + fps->dump() +
                                         ", expected a whole number from 0 to 4294967295");
    } else {
      return argument_error(command, std::string("invalid type for field `fps`: ") + json_type_name(*fps) +
                                         ", expected a whole number or null");
    }
  }
  auto require_code = value.find("requireCode");
  if (require_code != value.end() && !require_code->is_null()) {
    if (!require_code->is_boolean()) {
      return argument_error(command, std::string("invalid type for field `requireCode`: ") +
                                         json_type_name(*require_code) + ", expected a boolean");
    }
    options.require_code = require_code->get<bool>();
  }
  auto phones = value.find("phones");
  if (phones != value.end() && !phones->is_null()) {
    const std::string expected = "expected a whole number from 1 to " + std::to_string(kMostPhonesAtOnce);
    if (!phones->is_number()) {
      return argument_error(command,
                            std::string("invalid type for field `phones`: ") + json_type_name(*phones) + ", " + expected);
    }
    // The unsigned test must run first, because a negative number read as uint64_t would wrap to a
    // huge value. 0, -1 and 2.0 all end here.
    if (!phones->is_number_unsigned() || phones->get<std::uint64_t>() < 1 ||
        phones->get<std::uint64_t>() > kMostPhonesAtOnce) {
      return argument_error(command, "invalid value for field `phones`: " + phones->dump() + ", " + expected);
    }
    // The narrowing loses nothing, since the value is already known to lie between 1 and
    // kMostPhonesAtOnce.
    options.phones = static_cast<unsigned>(phones->get<std::uint64_t>());
  }
  return options;
}

std::string encode_receiver_status(const ReceiverStatus& status) {
  // ordered_json keeps the order of insertion; plain json would sort the keys and put "available"
  // first.
  nlohmann::ordered_json out;
  out["running"] = status.running;
  out["available"] = status.available;
  out["bonjourMissing"] = status.bonjour_missing;
  // Without a sentence the key is left out altogether, not written as null.
  if (status.code_unavailable) out["codeUnavailable"] = *status.code_unavailable;
  if (status.code_limited) out["codeLimited"] = *status.code_limited;
  if (status.every_phone_heard) out["everyPhoneHeard"] = *status.every_phone_heard;
  // dump() throws on a string that is not valid UTF-8, so the sentences in `status` must be.
  return out.dump();
}

}  // namespace vistrel::core
