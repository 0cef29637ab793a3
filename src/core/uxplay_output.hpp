// What the host reads in UxPlay's output, and how UxPlay's lines reach the
// log. UxPlay copies text from the network into its output (request
// headers, a phone's name), so a line counts only in UxPlay's exact shape,
// a start-up failure only before UxPlay listens (no peer can have spoken
// yet), and a line that reads like one of the host's own is marked as
// UxPlay's before the log shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vistrel::core {

// The line every UxPlay from 1.62 on writes once its network ports listen:
// "Initialized server socket(s)". Before it, only UxPlay itself has written.
bool is_listening_line(std::string_view line);

// For a start-up line that means UxPlay's video pipeline could not be built
// (1.72 and newer keep running after it; 1.62 to 1.71 abort through GLib):
// the sentence, quoting the line, that explains why the receiver was
// stopped. nullopt for every other line. Only start-up lines may be passed.
std::optional<std::string> video_failure_sentence(std::string_view start_up_line);

// For the start-up line UxPlay writes when it cannot load Bonjour's library
// (on Windows, dnssd.dll): the sentence that says so plainly. UxPlay then
// ends with exit code 0, as if nothing had gone wrong. nullopt for every
// other line. Only start-up lines may be passed.
std::optional<std::string> bonjour_failure_sentence(std::string_view start_up_line);

// True for the line UxPlay writes when it gives a phone up that stopped
// answering (left the network without ending its session). Up to 1.71 UxPlay
// then keeps its video output open on the last picture, so nothing else
// tells the page that the session is over.
bool is_phone_lost_line(std::string_view line);

// True for the line UxPlay (1.72 and newer) writes when a device answered
// its password challenge wrongly: "*** authentication failure: count = N".
bool is_wrong_code_line(std::string_view line);

// True when `line` begins the way one of the host's own log lines does (the
// command echo "$ …", "Vistrel …", "UxPlay stopped unexpectedly …", …).
bool reads_like_host_line(std::string_view line);

// Whether the log keeps a line of UxPlay's: every one but the track's
// progress, which UxPlay redraws each second (it would bury the rest; the
// host reads it all the same).
bool is_kept_in_log(std::string_view line);

// A line of UxPlay's output as the log shows it: unchanged, unless it reads
// like one of the host's own lines; then it is marked "[UxPlay] " so that
// text a peer slipped into UxPlay's output cannot pass for the host's.
std::string uxplay_line_for_log(std::string line);

}  // namespace vistrel::core
