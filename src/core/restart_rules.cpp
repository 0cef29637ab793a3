/*
 * Sorts the end of a run into crash or ordinary exit, words it for the log, and limits restarts by
 * two counts: one over a sliding window, one over the life of the RestartLimit object.
 */
#include "core/restart_rules.hpp"

#include <array>
#include <string_view>

#include "core/windows_rules.hpp"

namespace vistrel::core {

bool is_crash(const RunEnd& end) {
  // The signal decides alone when there is one; the exit code is then not looked at. A signal
  // without a name matches none of the four and counts as a crash.
  if (end.signal) {
    constexpr std::array<std::string_view, 4> asked_to_end = {"TERM", "INT", "HUP", "KILL"};
    for (auto name : asked_to_end) {
      if (end.signal_name == name) return false;
    }
    return true;
  }
  return is_exception_exit_code(end.exit_code);
}

std::string run_end_text(const RunEnd& end) {
  if (!end.signal) {
    std::string text = exit_status_text(end.exit_code);  // "exit code: 1"
    // Keeps what follows the colon, its space included: "exit code: 1" becomes "exit code 1".
    return "exit code" + text.substr(text.find(':') + 1);
  }
  std::string text = "signal " + std::to_string(*end.signal);
  if (!end.signal_name.empty()) text += ", SIG" + end.signal_name;
  return text;
}

std::string restart_sentence(const RunEnd& end) {
  return "UxPlay stopped unexpectedly (" + run_end_text(end) + "); restarting it.";
}

std::string restart_limit_sentence(const RunEnd& end) {
  return "UxPlay stopped unexpectedly (" + run_end_text(end) + ") after " + std::to_string(kMaxRestarts) +
         " restarts within a minute; it is not restarted again.";
}

std::string keeps_crashing_sentence() {
  return "UxPlay keeps crashing when a device on the network connects (" + std::to_string(kCrashesToWarn) +
         " times since the receiver started); Vistrel restarts it each time. If it goes on, a device you do not know "
         "may be on this network: stop the receiver.";
}

std::string restart_run_limit_sentence(const RunEnd& end) {
  return "UxPlay keeps crashing when a device on the network connects: it stopped unexpectedly (" +
         run_end_text(end) + ") after " + std::to_string(kMaxRestartsPerRun) +
         " restarts since the receiver started; it is not restarted again.";
}

// Times are kept oldest first, so `now` must not go backwards between calls. Crashes at 0, 10 and
// 20 s are restarted, one at 30 s is refused, and at 60 s the first no longer counts.
RestartVerdict RestartLimit::on_crash(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kRestartWindow) recent_.pop_front();
  // A refused crash is recorded in neither count.
  if (recent_.size() >= kMaxRestarts) return RestartVerdict::too_many_in_minute;
  if (restarts_in_run_ >= kMaxRestartsPerRun) return RestartVerdict::too_many_in_run;
  recent_.push_back(now);
  // Equality makes the warning come once, at the third restart; later ones return plain restart
  // until the eleventh crash is refused.
  return ++restarts_in_run_ == kCrashesToWarn ? RestartVerdict::restart_and_warn : RestartVerdict::restart;
}

}  // namespace vistrel::core
