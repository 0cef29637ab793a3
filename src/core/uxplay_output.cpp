#include "core/uxplay_output.hpp"

#include <algorithm>
#include <array>

#include "core/now_playing.hpp"

namespace vistrel::core {
namespace {

bool is_decimal(std::string_view text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `line` is `prefix` followed by a decimal number and nothing else.
bool is_prefix_and_number(std::string_view line, std::string_view prefix) {
  return line.starts_with(prefix) && is_decimal(line.substr(prefix.size()));
}

// "could not link rtph264pay0 to tcpclientsink0": GStreamer's reason, on a
// line of its own after UxPlay's (1.72+) or GLib's (1.62 to 1.71) report.
bool is_link_failure(std::string_view line) {
  while (line.starts_with(' ')) line.remove_prefix(1);
  constexpr std::string_view prefix = "could not link ";
  if (!line.starts_with(prefix)) return false;
  std::string_view rest = line.substr(prefix.size());
  const auto to = rest.find(" to ");
  return to != std::string_view::npos && to > 0 && to + 4 < rest.size() &&
         rest.find(' ', to + 4) == std::string_view::npos && rest.substr(0, to).find(' ') == std::string_view::npos;
}

// "(uxplay:4242): GLib-ERROR **: 10:11:12.131: get_parse_launch error (video) :"
// (GLib 2.66 and newer put the time in), as 1.62 to 1.71 abort on a
// pipeline they cannot build.
bool is_glib_pipeline_abort(std::string_view line) {
  return line.starts_with('(') && line.find("): GLib-ERROR **: ") != std::string_view::npos &&
         line.ends_with("get_parse_launch error (video) :");
}

// How the host's own log lines begin: the command echo, and the sentences
// the host writes about UxPlay. reads_like_host_line's test holds every
// sentence of the host's against this list.
constexpr std::array<std::string_view, 6> kHostLineOpenings = {
    "$ ", "Vistrel ", "Could not ", "UxPlay could not ", "UxPlay stopped unexpectedly", "UxPlay keeps crashing",
};

}  // namespace

bool is_listening_line(std::string_view line) { return line == "Initialized server socket(s)"; }

std::optional<std::string> video_failure_sentence(std::string_view start_up_line) {
  const bool failed =
      is_prefix_and_number(start_up_line, "*** ERROR: GStreamer gst_parse_launch failed to create video pipeline ") ||
      start_up_line == "*** ERROR: Failed to initialize GStreamer video renderer" ||
      is_prefix_and_number(start_up_line, "*** ERROR: Failed to initialize GStreamer video renderer ") ||
      is_glib_pipeline_abort(start_up_line) || is_link_failure(start_up_line);
  if (!failed) return std::nullopt;
  return "UxPlay could not set up its video output and was stopped: \"" + std::string(start_up_line) + "\".";
}

std::optional<std::string> bonjour_failure_sentence(std::string_view start_up_line) {
  // "*** ERROR: Could not initialize dnssd library!: error 3"
  if (!is_prefix_and_number(start_up_line, "*** ERROR: Could not initialize dnssd library!: error ")) {
    return std::nullopt;
  }
  return "UxPlay could not load Apple's Bonjour service, so iPhones cannot find this computer: install Bonjour, "
         "then start the receiver again.";
}

bool is_phone_lost_line(std::string_view line) {
  // "***ERROR lost ..." up to 1.71, "*** ERROR lost ..." in later releases.
  return line == "***ERROR lost connection with client (network problem?)" ||
         line == "*** ERROR lost connection with client (network problem?)";
}

bool is_wrong_code_line(std::string_view line) {
  return is_prefix_and_number(line, "*** authentication failure: count = ");
}

bool reads_like_host_line(std::string_view line) {
  return std::any_of(kHostLineOpenings.begin(), kHostLineOpenings.end(),
                     [&](std::string_view opening) { return line.starts_with(opening); });
}

bool is_kept_in_log(std::string_view line) { return !track_progress(line); }

std::string uxplay_line_for_log(std::string line) {
  if (reads_like_host_line(line)) line.insert(0, "[UxPlay] ");
  return line;
}

}  // namespace vistrel::core
