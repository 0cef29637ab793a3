/*
 * Turns the release number in UxPlay's own output into decisions about how to run it, and those
 * decisions into an argument list, a configuration text and log lines. The parsed version picks a
 * video route and a Pairing; the route goes into uxplay_arguments, while the same Pairing must go
 * to both uxplay_arguments (for the register) and uxplay_config_text (for the code). An empty
 * version passes the release checks as if it were the newest. No state is kept between calls, so
 * the caller carries each result to the next step.
 */
#include "core/uxplay_command.hpp"

#include "core/text_lines.hpp"

namespace vistrel::core {
namespace {

// Reads the decimal number at `at` into `value`; false when there is none or
// it has more than 9 digits (no release number has).
bool read_number(std::string_view text, std::size_t& at, unsigned& value) {
  // The caller's `at` has to end up just past the digits, since parse_uxplay_version looks for the
  // '.' there. On failure `value` keeps what it had.
  auto number = read_decimal(text, at);
  if (number) value = *number;
  return number.has_value();
}

// TCP has no packet boundaries, so rtpstreampay puts a length before each RTP packet. The sink
// connects as a client, so the port must already be listening when the pipeline starts; sync=false
// sends buffers as they come instead of waiting for the clock.
std::string rtp_sink(std::uint16_t port) {
  return "rtpstreampay ! tcpclientsink host=127.0.0.1 port=" + std::to_string(port) + " sync=false";
}

}  // namespace

std::string version_text(UxplayVersion version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

std::string release_text(UxplayVersion version) {
  std::string text = version_text(version);
  if (version.point != 0) text += "." + std::to_string(version.point);
  return text;
}

std::optional<UxplayVersion> parse_uxplay_version(std::string_view output) {
  constexpr std::string_view marker = "UxPlay version ";
  // A marker without a usable "M.m" after it does not end the search: each `continue` looks for
  // the next marker from one character further on.
  for (std::size_t found = output.find(marker); found != std::string_view::npos;
       found = output.find(marker, found + 1)) {
    std::size_t at = found + marker.size();
    UxplayVersion version;
    if (!read_number(output, at, version.major)) continue;
    if (at >= output.size() || output[at] != '.') continue;
    ++at;
    if (!read_number(output, at, version.minor)) continue;
    if (at + 1 < output.size() && output[at] == '.') {
      // The point is read through a copy and stays 0 when no number follows: "1.73.6" gives 1, 73,
      // 6, while "1.73.x" still counts as 1.73.
      std::size_t point_at = at + 1;
      unsigned point = 0;
      if (read_number(output, point_at, point)) version.point = point;
    }
    return version;
  }
  return std::nullopt;
}

Outcome<VideoRoute> video_route_for(std::optional<UxplayVersion> version) {
  // The point is compared last and is 0 in the constants, so 1.73.6 takes this route, 1.72.9 the
  // next one, and 1.61.5 gets the failure.
  if (!version || *version >= kFirstUxplayWithRtpOption) return VideoRoute::rtp_option;
  if (*version >= kOldestUsableUxplay) return VideoRoute::decoder_branch;
  return Failure{"The installed UxPlay is version " + version_text(*version) + ", but this receiver needs UxPlay " +
                 version_text(kOldestUsableUxplay) + " or newer."};
}

bool can_ask_for_code(std::optional<UxplayVersion> version) { return !version || *version >= kFirstUxplayWithPin; }

std::optional<std::string> code_unavailable_reason(std::optional<UxplayVersion> version) {
  if (can_ask_for_code(version)) return std::nullopt;
  // `version` holds a value here, because can_ask_for_code is true for an empty one.
  return "The installed UxPlay (version " + version_text(*version) + ") cannot ask new devices for a code; UxPlay " +
         version_text(kFirstUxplayWithPin) + " or newer is needed.";
}

bool keeps_paired_devices(std::optional<UxplayVersion> version) {
  return !version || *version >= kFirstUxplayWithRegister;
}

std::optional<std::string> code_limit_note(std::optional<UxplayVersion> version) {
  if (!version || !can_ask_for_code(version) || *version >= kFirstUxplayWithPassword) return std::nullopt;
  return "With UxPlay " + version_text(*version) + " only iPhones are asked for the code; UxPlay " +
         version_text(kFirstUxplayWithPassword) + " or newer asks every device.";
}

Pairing pairing_for(std::optional<UxplayVersion> version, std::string code,
                    std::optional<std::string> register_file) {
  // The register file is dropped on this path, so no -reg is given with a password. Of the
  // releases below it, 1.67 gets the pin without a register and 1.68 to 1.71 get both.
  if (!version || *version >= kFirstUxplayWithPassword) return Pairing{std::move(code), std::nullopt, CodeCheck::password};
  if (!keeps_paired_devices(version)) register_file.reset();
  return Pairing{std::move(code), std::move(register_file), CodeCheck::pin};
}

std::optional<std::string> picture_only_reason(std::optional<UxplayVersion> version, bool sound_on) {
  // Checked before the version, so with the sound off an old release gets this reason too.
  if (!sound_on) return "The recording holds the picture only: “Play sound” is off.";
  if (version && *version < kFirstUxplayWithSoundRtp) {
    return "The recording holds the picture only: UxPlay " + version_text(*version) +
           " cannot hand over the sound (UxPlay " + version_text(kFirstUxplayWithSoundRtp) + " or newer can).";
  }
  return std::nullopt;
}

std::vector<std::string> uxplay_arguments(const StartOptions& options, std::uint16_t video_port, VideoRoute route,
                                          const std::optional<Pairing>& pairing,
                                          std::optional<std::uint16_t> sound_port, const ReceiverRole& role) {
  std::vector<std::string> args = {"-n", options.name, "-nh"};
  switch (route) {
    case VideoRoute::rtp_option:
      args.push_back("-vrtp");
      args.push_back("config-interval=-1 mtu=60000 ! " + rtp_sink(video_port));
      break;
    case VideoRoute::decoder_branch:
      args.push_back("-vd");
      // Unlike the -vrtp text, this one must name the payloader itself. config-interval=-1 repeats
      // the stream's parameter sets with every key frame; an mtu of 60000 still fits the 16-bit
      // length that frames each packet.
      args.push_back("rtph264pay config-interval=-1 mtu=60000 ! " + rtp_sink(video_port) + " fakesrc num-buffers=0");
      args.push_back("-vs");
      args.push_back("fakesink");
      break;
  }
  // Sound switched off wins over a given sound_port, and with the decoder_branch route the port is
  // ignored.
  if (!options.audio) {
    args.push_back("-as");
    args.push_back("0");
  } else if (sound_port && route == VideoRoute::rtp_option) {
    // UxPlay ends its sound branch with "rtpL16pay" and appends this: one
    // copy to us, one depayloaded again and played where UxPlay's automatic
    // sink would play it. In this mode UxPlay stamps no buffer with a time,
    // so the sink plays as it comes, as UxPlay's own does by default.
    args.push_back("-artp");
    if (role.sound_to_us_only) {
      args.push_back("pt=96 ! " + rtp_sink(*sound_port));
    } else {
      // Each branch of the tee needs its own queue, which gives it its own thread; without them
      // one branch waiting could hold up the other.
      args.push_back("pt=96 ! tee name=t ! queue ! " + rtp_sink(*sound_port) +
                     " t. ! queue ! rtpL16depay ! audioconvert ! audioresample ! autoaudiosink sync=false");
    }
  }
  if (options.fps) {
    args.push_back("-fps");
    args.push_back(std::to_string(*options.fps));
  }
  // The code itself goes into the private configuration file.
  if (pairing && pairing->check == CodeCheck::pin && pairing->register_file) {
    args.push_back("-reg");
    args.push_back(*pairing->register_file);
  }
  args.insert(args.end(), role.device_id_arguments.begin(), role.device_id_arguments.end());
  args.insert(args.end(), role.music_file_arguments.begin(), role.music_file_arguments.end());
  return args;
}

std::string uxplay_config_text(const std::optional<Pairing>& pairing) {
  if (!pairing) return "";
  return (pairing->check == CodeCheck::password ? "pw " : "pin ") + pairing->code + "\n";
}

std::string uxplay_identity_line(std::optional<UxplayVersion> version, std::string_view program_display,
                                 bool applications_own) {
  std::string line = "Vistrel runs UxPlay ";
  line += version ? release_text(*version) : std::string("(release unknown)");
  if (applications_own) line += ", its own copy";
  line += ": ";
  line.append(program_display);
  return line;
}

std::string command_echo(std::string_view program_display, const std::vector<std::string>& args) {
  std::string echo = "$ ";
  echo.append(program_display);
  for (std::size_t i = 0; i < args.size(); ++i) {
    echo.push_back(' ');
    // Only the argument right after the option is hidden, so {"-pin", "1234", "-nh"} reads "-pin
    // **** -nh".
    echo.append(i > 0 && (args[i - 1] == "-pin" || args[i - 1] == "-pw") ? "****" : args[i]);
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
    // Checking after every digit keeps `port` at 65535 or less before the next multiplication, so
    // a long run of digits cannot wrap around to a valid port: "65536" is refused at its last
    // digit.
    if (port > 65535) return 0;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace vistrel::core
