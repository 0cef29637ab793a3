#include "core/pairing_code.hpp"

#include <algorithm>

#include "core/uxplay_command.hpp"

namespace vistrel::core {

std::size_t code_digits(CodeCheck check) { return check == CodeCheck::pin ? 4 : 6; }

std::optional<std::string> pairing_code_from(std::uint32_t random, std::size_t digits) {
  // Ten digits would overflow the 32-bit `codes` below.
  if (digits == 0 || digits > 9) return std::nullopt;
  std::uint32_t codes = 1;
  for (std::size_t i = 0; i < digits; ++i) codes *= 10;
  // The largest multiple of `codes` that 32 bits reach.
  const std::uint64_t fair_limit = (std::uint64_t{1} << 32) / codes * codes;
  // For six digits the limit is 4294 * 1000000 = 4294000000; the 967296 values from there up would
  // make the codes below 967296 slightly likelier.
  if (random >= fair_limit) return std::nullopt;
  std::string code = std::to_string(random % codes);
  // Leading zeros are part of the code: 42 with six digits gives "000042".
  return std::string(digits - code.size(), '0') + code;
}

std::optional<CodeGuard::Clock::duration> CodeGuard::wrong_answer(Clock::time_point now) {
  if (++wrong_answers_ < kWrongAnswersPerCode) return std::nullopt;
  wrong_answers_ = 0;
  // Must run before last_new_code_ is overwritten, or the gap would always be zero.
  if (new_codes_ > 0 && now - last_new_code_ >= kGuessingForgottenAfter) new_codes_ = 0;
  last_new_code_ = now;
  // The count before this code sets the pause: 1, 2, 4, 8, 16 s, then 32 cut to 30. The cap of 5
  // also keeps the shift in range.
  const unsigned doublings = std::min(new_codes_++, 5u);
  return std::min<Clock::duration>(kFirstNewCodePause * (1u << doublings), kLongestNewCodePause);
}

std::string new_code_sentence(CodeGuard::Clock::duration pause) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(pause).count();
  return "Vistrel drew a new code after " + std::to_string(kWrongAnswersPerCode) +
         " wrong ones were entered; the old one no longer works, and devices can answer again in " +
         std::to_string(seconds) + " s.";
}

}  // namespace vistrel::core
