// The code that keeps strangers out: how long it is, how it is drawn, and
// when wrong answers make the receiver draw a new one. UxPlay checks the
// code; the host watches UxPlay's failure lines and, after a few, restarts
// it with a fresh code after a pause that grows while the guessing goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vistrel::core {

enum class CodeCheck;

// Digits of the code for a check: UxPlay's -pin takes exactly four (and the
// iPhone's pairing prompt shows four boxes); a password prompt takes any
// text, and six digits are still quick to type but 100 times harder to guess.
std::size_t code_digits(CodeCheck check);

// `digits` decimal digits (1 to 9) from 32 random bits, or nullopt for the
// values that would favour some codes over others (draw again).
std::optional<std::string> pairing_code_from(std::uint32_t random, std::size_t digits);

// The application's UxPlay checks this many answers to its password, then
// none until it is started again (our patch vistrel-password-tries-limited).
inline constexpr unsigned kWrongAnswersPerCode = 3;
inline constexpr std::chrono::seconds kFirstNewCodePause{1};
inline constexpr std::chrono::seconds kLongestNewCodePause{30};
// A new code this long after the last one starts the pauses over.
inline constexpr std::chrono::minutes kGuessingForgottenAfter{10};

// Counts wrong answers to the code of one run. After kWrongAnswersPerCode
// the code must change, and UxPlay takes no answer for a pause: 1 s, then
// twice as long each time, up to 30 s. A guesser thus gets three tries per
// code and, after a few codes, three tries every half minute; a person who
// mistyped waits a second for the new code.
class CodeGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // A wrong answer at `now`: nullopt while the code stands, else the pause
  // before UxPlay takes answers again, with a new code.
  std::optional<Clock::duration> wrong_answer(Clock::time_point now);

 private:
  unsigned wrong_answers_ = 0;
  unsigned new_codes_ = 0;
  Clock::time_point last_new_code_{};
};

// The log's line for a new code drawn after too many wrong answers (the
// code itself is only for the waiting view).
std::string new_code_sentence(CodeGuard::Clock::duration pause);

}  // namespace vistrel::core
