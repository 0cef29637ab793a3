// When UxPlay, which faces the network, ends by itself: whether that was a
// crash the receiver recovers from by starting it again, how the log says
// so, and how often it may do that before it gives up.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vistrel::core {

// How a run ended as the platform reports it: the exit code (on POSIX
// 128 + the signal for a run a signal ended), and on POSIX the signal with
// its short name ("SEGV"; empty when the system has none for it).
struct RunEnd {
  std::int32_t exit_code = 0;
  std::optional<int> signal;
  std::string signal_name;
};

// A crash: ended by a signal other than those that ask a process to end
// (TERM, INT, HUP, KILL: someone on this machine ended it; UxPlay itself
// exits normally on TERM and INT), or on Windows by an exception. An exit
// with a status (a bad option, a missing library) is not one: starting
// again would only fail again.
bool is_crash(const RunEnd& end);

// "signal 11, SIGSEGV", "signal 11" without a name, else "exit code 0xc0000005".
std::string run_end_text(const RunEnd& end);

// The log's lines for a crash that is restarted, and for one that is not
// because the minute's limit is reached.
std::string restart_sentence(const RunEnd& end);
std::string restart_limit_sentence(const RunEnd& end);

inline constexpr std::size_t kMaxRestarts = 3;
inline constexpr std::chrono::seconds kRestartWindow{60};
// A peer that crashes UxPlay every 20 s never reaches the minute's limit:
// the run's own count tells the user at the third crash and gives up after
// the tenth.
inline constexpr std::size_t kCrashesToWarn = 3;
inline constexpr std::size_t kMaxRestartsPerRun = 10;

enum class RestartVerdict {
  restart,
  restart_and_warn,    // restart, and tell the user that UxPlay keeps crashing
  too_many_in_minute,  // over kMaxRestarts in any kRestartWindow
  too_many_in_run,     // over kMaxRestartsPerRun since the receiver started
};

// The log's and the page's sentence for a run that keeps crashing (the
// warning after kCrashesToWarn crashes), and the log's line for one that
// is given up after kMaxRestartsPerRun restarts.
std::string keeps_crashing_sentence();
std::string restart_run_limit_sentence(const RunEnd& end);

// How often a run's UxPlay may be restarted after crashes: at most
// kMaxRestarts in any kRestartWindow (a UxPlay that keeps crashing, from a
// peer or a broken install, ends up reported instead of restarted for ever;
// restarts kRestartWindow or more apart never count together), and at most
// kMaxRestartsPerRun in the run.
class RestartLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // A crash at `now`: whether UxPlay is restarted (then it is counted).
  RestartVerdict on_crash(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
  std::size_t restarts_in_run_ = 0;
};

}  // namespace vistrel::core
