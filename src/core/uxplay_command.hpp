// How UxPlay is invoked: its version as `uxplay -v` tells it, the video
// route that version offers, how it asks for a code, its arguments and
// configuration file, the command echoed into the log,
// the output lines that mean its video path failed without it exiting, and
// the video port requested through the environment.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract.hpp"

namespace vistrel::core {

struct UxplayVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned point = 0;  // 1.73.6's 6; what the host may use never depends on it
  auto operator<=>(const UxplayVersion&) const = default;
};

// The oldest release whose options can carry our video tail, and the first
// with the dedicated RTP option.
inline constexpr UxplayVersion kOldestUsableUxplay{1, 62};
inline constexpr UxplayVersion kFirstUxplayWithRtpOption{1, 73};
// -pin (a code a new device must enter) and -reg (where UxPlay keeps the
// devices that entered it), and -pw (a password every sender must give).
inline constexpr UxplayVersion kFirstUxplayWithPin{1, 67};
inline constexpr UxplayVersion kFirstUxplayWithRegister{1, 68};
inline constexpr UxplayVersion kFirstUxplayWithPassword{1, 72};
// -artp: the decoded sound as RTP (16-bit PCM) into a pipeline of ours,
// which hands it to us and still plays it (see uxplay_arguments).
inline constexpr UxplayVersion kFirstUxplayWithSoundRtp{1, 73};

// "1.62"
std::string version_text(UxplayVersion version);
// "1.73.6": the release as UxPlay names it, for the log.
std::string release_text(UxplayVersion version);

// The version in the output of `uxplay -v`: the first "UxPlay version M.m"
// anywhere in it (a configuration-file line may come first; point releases
// may print only major.minor). Any bytes around it are ignored. nullopt when
// there is none.
std::optional<UxplayVersion> parse_uxplay_version(std::string_view output);

// How UxPlay hands us the video.
enum class VideoRoute {
  // 1.73 and newer: "-vrtp <payloader options ! framing ! sink>".
  rtp_option,
  // 1.62 to 1.72: the whole RTP branch in "-vd", ended by an idle source
  // that feeds the converter and scaler those releases append, and
  // "-vs fakesink" to end that branch; nothing is decoded, no window opens.
  decoder_branch,
};

// The route for a version; a version that could not be told gets the newest
// route. A release older than 1.62 gets the sentence the page shows instead.
Outcome<VideoRoute> video_route_for(std::optional<UxplayVersion> version);

// How UxPlay holds senders to the code.
enum class CodeCheck {
  // -pin: iPhones that pair by the code's rules must enter it, but a sender
  // that pairs the plain way is let in without it (1.67 to 1.71).
  pin,
  // -pw: the code is UxPlay's password, which it checks (RFC 2617 digest)
  // on every sender's SETUP before any picture (1.72 and newer). UxPlay keeps
  // one of -pin and -pw, the last given, so -pin is not given with it.
  password,
};

// Asking devices for a code: the code, how UxPlay checks it, and with -pin
// the register file where UxPlay keeps the devices that entered it.
struct Pairing {
  std::string code;
  std::optional<std::string> register_file;
  CodeCheck check = CodeCheck::pin;
};

// The pairing a release gets for `code`: the password from 1.72 on (also
// for a version that could not be told), else -pin with `register_file`
// from 1.68 on.
Pairing pairing_for(std::optional<UxplayVersion> version, std::string code,
                    std::optional<std::string> register_file);

// Whether a release can ask for a code; one that could not be told is
// taken as the newest.
bool can_ask_for_code(std::optional<UxplayVersion> version);
// Why a UxPlay of `version` cannot ask for a code, or nothing when it can.
std::optional<std::string> code_unavailable_reason(std::optional<UxplayVersion> version);
bool keeps_paired_devices(std::optional<UxplayVersion> version);
// For a release whose code only iPhones are asked for (-pin, 1.67 to 1.71):
// the sentence that says so; nothing for the others.
std::optional<std::string> code_limit_note(std::optional<UxplayVersion> version);

// Whether UxPlay can hand us the phone's sound for recordings: it needs the
// sound on and -artp. nullopt when it can; else why a recording holds the
// picture only, as the page says it. A version that could not be told is
// taken as the newest.
std::optional<std::string> picture_only_reason(std::optional<UxplayVersion> version, bool sound_on);

// The sound's format on the sound port: what UxPlay's -artp branch makes of
// every phone's sound (RTP L16: big-endian, interleaved).
inline constexpr int kSoundRate = 44100;
inline constexpr int kSoundChannels = 2;

// UxPlay's arguments: advertised as options.name, without a host-name suffix,
// video sent as RTP over TCP to our listener on 127.0.0.1:video_port by the
// given route; audio off when options.audio is false, the frame rate only
// when given, and the register (-reg) when pairing is on by -pin. With
// sound_port (given where picture_only_reason has none; only the -vrtp
// route's releases know the option), -artp sends the decoded sound to
// 127.0.0.1:sound_port and plays it on this computer's default output as
// UxPlay would (unless the role sends it to us only). The role's
// arguments come last. The code never goes on the command line, which every local
// user can read: see uxplay_config_text.
// What sets one receiver of several apart: its extra arguments (its device
// ID, see core::device_id_arguments), and whether its sound goes to us only,
// for the page to play one phone of several (UxPlay then plays none itself).
struct ReceiverRole {
  std::vector<std::string> device_id_arguments;
  bool sound_to_us_only = false;
  // Where its UxPlay writes a phone's music: see core::music_file_arguments.
  std::vector<std::string> music_file_arguments;
};

std::vector<std::string> uxplay_arguments(const StartOptions& options, std::uint16_t video_port,
                                          VideoRoute route = VideoRoute::rtp_option,
                                          const std::optional<Pairing>& pairing = std::nullopt,
                                          std::optional<std::uint16_t> sound_port = std::nullopt,
                                          const ReceiverRole& role = {});

// The text of UxPlay's configuration file (UXPLAYRC) for a run with a code:
// "pw <code>" when the code is its password, "pin <code>" for -pin (1.64
// and newer read every option there), else nothing. The file is private to
// the user; UxPlay reads it before its command line.
std::string uxplay_config_text(const std::optional<Pairing>& pairing);

// Which UxPlay a start runs, for the log: "Vistrel runs UxPlay 1.73.6, its
// own copy: /usr/lib/vistrel/uxplay/uxplay", or "Vistrel runs UxPlay 1.62:
// /usr/bin/uxplay" for one named by VISTREL_UXPLAY or found on PATH;
// "(release unknown)" when its -v answer named none.
std::string uxplay_identity_line(std::optional<UxplayVersion> version, std::string_view program_display,
                                 bool applications_own);

// "$ program arg1 arg2": arguments joined by single spaces without quoting,
// for people to read. Without arguments it is just "$ program". The code
// after -pin or -pw is shown as "****": the log is for reading and copying,
// the code only for the waiting view.
std::string command_echo(std::string_view program_display, const std::vector<std::string>& args);

// The video port taken from an environment value: a decimal 0..65535 with at
// most one leading '+'; leading zeros are fine. Anything else, and an unset
// value, gives 0 (let the system choose). A value that is not valid text is
// passed as nullopt by the caller.
std::uint16_t requested_video_port(std::optional<std::string_view> env_value);

}  // namespace vistrel::core
