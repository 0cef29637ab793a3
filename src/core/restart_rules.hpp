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
// because the limit is reached.
std::string restart_sentence(const RunEnd& end);
std::string restart_limit_sentence(const RunEnd& end);

inline constexpr std::size_t kMaxRestarts = 3;
inline constexpr std::chrono::seconds kRestartWindow{60};

// At most kMaxRestarts restarts in any kRestartWindow: a UxPlay that keeps
// crashing (a peer that keeps crashing it, a broken install) ends up reported
// instead of restarted for ever. Restarts kRestartWindow or more apart never
// count together.
class RestartLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether a restart at `now` stays within the limit; if so it is counted.
  bool allow(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

}  // namespace vistrel::core
