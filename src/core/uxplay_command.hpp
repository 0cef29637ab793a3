// How UxPlay is invoked: its arguments, the command echoed into the log, and
// the video port requested through the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract.hpp"

namespace vistrel::core {

// UxPlay's arguments: advertised as options.name, without a host-name suffix,
// video sent as RTP over TCP to our listener on 127.0.0.1:video_port; audio
// off when options.audio is false, and the frame rate only when given.
std::vector<std::string> uxplay_arguments(const StartOptions& options, std::uint16_t video_port);

// "$ program arg1 arg2": arguments joined by single spaces without quoting,
// for people to read. Without arguments it is just "$ program".
std::string command_echo(std::string_view program_display, const std::vector<std::string>& args);

// The video port taken from an environment value: a decimal 0..65535 with at
// most one leading '+'; leading zeros are fine. Anything else, and an unset
// value, gives 0 (let the system choose). A value that is not valid text is
// passed as nullopt by the caller.
std::uint16_t requested_video_port(std::optional<std::string_view> env_value);

}  // namespace vistrel::core
