/*
 * Checks the decisions taken when a UxPlay run ends: whether the end counts as a crash, how it is
 * worded for the user, and whether another restart is allowed. Ends are built by two helpers, one
 * for signals and one for exit codes, and go through the classifier and the sentence functions.
 * The limiter is stateful and receives its times from the caller, so the tests cover minutes
 * without waiting and need a new limiter for each scenario.
 */
#include "core/restart_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using namespace std::chrono_literals;

// Fills both the exit code, by the shell's 128 + signal convention, and the signal itself: SEGV
// gives code 139 with signal 11. The name comes without the SIG prefix, which the text function
// adds.
RunEnd signalled(int number, std::string name) { return RunEnd{128 + number, number, std::move(name)}; }
// Takes the code unsigned so that Windows statuses can be written in hex; the cast stores
// 0xC0000005 as a negative 32-bit value. The empty signal marks an ordinary exit.
RunEnd exited(std::uint32_t code) { return RunEnd{static_cast<std::int32_t>(code), std::nullopt, ""}; }

TEST(IsCrash, FaultsAreCrashesEndsAskedForAndExitsAreNot) {
  struct Case {
    const char* what;
    RunEnd end;
    bool crash;
  };
  // The signal field decides, not the number: code 139 with no signal is no crash, though
  // signalled(11) carries the same code. A high code alone is not enough either, as 0xC000013A,
  // 0xE06D7363 and 0xFFFFFFFF show.
  const std::vector<Case> cases = {
      {"segmentation fault", signalled(11, "SEGV"), true},
      {"abort (a failed assertion)", signalled(6, "ABRT"), true},
      {"bus error", signalled(7, "BUS"), true},
      {"illegal instruction", signalled(4, "ILL"), true},
      {"arithmetic fault", signalled(8, "FPE"), true},
      {"trap (a GLib fatal error)", signalled(5, "TRAP"), true},
      {"write to a peer that has gone", signalled(13, "PIPE"), true},
      {"a signal the system has no name for", signalled(40, ""), true},
      {"terminated from elsewhere", signalled(15, "TERM"), false},
      {"interrupted", signalled(2, "INT"), false},
      {"hung up", signalled(1, "HUP"), false},
      {"killed", signalled(9, "KILL"), false},
      {"exit 0", exited(0), false},
      {"exit 1 (a bad option)", exited(1), false},
      {"exit 139 (a wrapper reporting its child's crash)", exited(139), false},
      {"Windows access violation", exited(0xC0000005), true},
      {"Windows stack overflow", exited(0xC00000FD), true},
      {"Windows fail-fast (stack buffer overrun)", exited(0xC0000409), true},
      {"Windows heap corruption", exited(0xC0000374), true},
      {"Windows Ctrl+C end", exited(0xC000013A), false},
      {"exit(-1) on Windows", exited(0xFFFFFFFF), false},
      {"an unhandled C++ exception's code", exited(0xE06D7363), false},
      {"a warning status", exited(0x80000005), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_crash(c.end), c.crash);
  }
}

TEST(RunEndText, NamesTheSignalOrTheExitCode) {
  struct Case {
    RunEnd end;
    std::string text;
  };
  // A signal without a name leaves out the comma and the name. Small exit codes are printed in
  // decimal, Windows statuses as eight hex digits.
  const std::vector<Case> cases = {
      {signalled(11, "SEGV"), "signal 11, SIGSEGV"},
      {signalled(40, ""), "signal 40"},
      {exited(0xC0000005), "exit code 0xc0000005"},
      {exited(1), "exit code 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run_end_text(c.end), c.text);
  }
}

TEST(RestartSentences, SayWhatHappenedAndWhatFollows) {
  EXPECT_EQ(restart_sentence(signalled(11, "SEGV")), "UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.");
  EXPECT_EQ(restart_limit_sentence(exited(0xC0000005)),
            "UxPlay stopped unexpectedly (exit code 0xc0000005) after 3 restarts within a minute; it is not restarted "
            "again.");
}

TEST(RestartLimit, AllowsThreeRestartsInAnySixtySeconds) {
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> at;
    std::vector<bool> allowed;
  };
  // A restart leaves the window when it is exactly 60 s old, so 59999ms is refused and 60s
  // allowed. In the sliding case 61s passes because 0s has left, 89s fails because 30s, 59s and
  // 61s still count, and 91s passes once 30s is out.
  const std::vector<Case> cases = {
      {"three at once", {0ms, 0ms, 0ms}, {true, true, true}},
      {"a fourth at once", {0ms, 0ms, 0ms, 0ms}, {true, true, true, false}},
      {"a fourth just inside the minute", {0s, 1s, 2s, 59999ms}, {true, true, true, false}},
      {"a fourth a minute after the first", {0s, 1s, 2s, 60s}, {true, true, true, true}},
      {"refused ones do not count", {0s, 1s, 2s, 30s, 50s, 60s, 61s, 62s}, {true, true, true, false, false, true, true, true}},
      {"the window slides", {0s, 30s, 59s, 61s, 89s, 91s}, {true, true, true, true, false, true}},
      {"spread out, never refused", {0s, 25s, 50s, 75s, 100s, 125s}, {true, true, true, true, true, true}},
  };
  // Any fixed base would do for the offsets; this one lies far from a zero time_point, so an unset
  // time could not pass for a recent restart.
  const auto start = RestartLimit::Clock::time_point{} + 1000h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestartLimit limit;
    std::vector<bool> allowed;
    for (auto offset : c.at) {
      // The third crash of a run may carry a warning as well, which still means a restart, so both
      // verdicts count as allowed.
      const auto verdict = limit.on_crash(start + offset);
      allowed.push_back(verdict == RestartVerdict::restart || verdict == RestartVerdict::restart_and_warn);
    }
    EXPECT_EQ(allowed, c.allowed);
  }
}

TEST(RestartLimit, ARunThatKeepsCrashingWarnsAtTheThirdAndEndsAfterTheTenth) {
  // A peer that crashes UxPlay every 20 s never reaches the minute's limit.
  RestartLimit limit;
  auto now = RestartLimit::Clock::time_point{} + 1000h;
  std::vector<RestartVerdict> verdicts;
  // At 20 s apart just two earlier restarts are younger than 60 s at any crash, so the sliding
  // window never refuses and the count for the whole run decides.
  for (int crash = 0; crash < 12; ++crash, now += 20s) verdicts.push_back(limit.on_crash(now));
  using enum RestartVerdict;
  // Indexes start at 0: the third verdict warns once, the tenth is the last restart, and the
  // eleventh and twelfth are both refused, so the refusal holds.
  EXPECT_EQ(verdicts, (std::vector<RestartVerdict>{restart, restart, restart_and_warn, restart, restart, restart,
                                                    restart, restart, restart, restart, too_many_in_run,
                                                    too_many_in_run}));
  EXPECT_EQ(keeps_crashing_sentence(),
            "UxPlay keeps crashing when a device on the network connects (3 times since the receiver started); "
            "Vistrel restarts it each time. If it goes on, a device you do not know may be on this network: stop the "
            "receiver.");
  EXPECT_EQ(restart_run_limit_sentence(signalled(11, "SEGV")),
            "UxPlay keeps crashing when a device on the network connects: it stopped unexpectedly (signal 11, "
            "SIGSEGV) after 10 restarts since the receiver started; it is not restarted again.");
}

}  // namespace
}  // namespace vistrel::core
