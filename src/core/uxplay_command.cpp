#include "core/uxplay_command.hpp"

namespace vistrel::core {

std::vector<std::string> uxplay_arguments(const StartOptions& options, std::uint16_t video_port) {
  std::vector<std::string> args = {
      "-n",
      options.name,
      "-nh",
      "-vrtp",
      "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=" +
          std::to_string(video_port) + " sync=false",
  };
  if (!options.audio) {
    args.push_back("-as");
    args.push_back("0");
  }
  if (options.fps) {
    args.push_back("-fps");
    args.push_back(std::to_string(*options.fps));
  }
  return args;
}

std::string command_echo(std::string_view program_display, const std::vector<std::string>& args) {
  std::string echo = "$ ";
  echo.append(program_display);
  for (const auto& arg : args) {
    echo.push_back(' ');
    echo.append(arg);
  }
  return echo;
}

std::uint16_t requested_video_port(std::optional<std::string_view> env_value) {
  if (!env_value) return 0;
  std::string_view digits = *env_value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return 0;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace vistrel::core
