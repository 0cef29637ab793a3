#include "core/pairing_code.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/uxplay_command.hpp"

namespace vistrel::core {
namespace {

TEST(PairingCode, HasTheCheckOwnLengthAndEveryCodeIsEquallyLikely) {
  EXPECT_EQ(code_digits(CodeCheck::pin), 4u);
  EXPECT_EQ(code_digits(CodeCheck::password), 6u);
  struct Case {
    std::uint32_t random;
    std::size_t digits;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {0, 4, "0000"}, {427, 4, "0427"}, {10000, 4, "0000"}, {4294959999u, 4, "9999"},
      {7, 6, "000007"}, {123456789, 6, "456789"}, {4293999999u, 6, "999999"},
      // Above the last whole block of codes a draw would favour low codes.
      {4294960000u, 4, std::nullopt}, {4294000000u, 6, std::nullopt}, {4294967295u, 6, std::nullopt},
      {5, 0, std::nullopt}, {5, 10, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pairing_code_from(c.random, c.digits), c.code) << c.random << "/" << c.digits;
}

TEST(PairingCode, ThreeWrongAnswersBringANewCodeAfterAPauseThatGrowsWhileTheGuessingGoesOn) {
  using namespace std::chrono_literals;
  CodeGuard guard;
  auto now = CodeGuard::Clock::time_point{} + 1h;
  // The pause each third wrong answer brings, as a guesser keeps on.
  std::vector<std::optional<CodeGuard::Clock::duration>> seen;
  for (int answer = 0; answer < 3 * 8; ++answer) {
    auto pause = guard.wrong_answer(now);
    if (answer % 3 != 2) {
      EXPECT_EQ(pause, std::nullopt) << "answer " << answer;
      continue;
    }
    seen.push_back(pause);
    now += 2s;
  }
  const std::vector<std::optional<CodeGuard::Clock::duration>> expected = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  EXPECT_EQ(seen, expected);

  // Long after, a person who mistyped three times waits a second again.
  now += kGuessingForgottenAfter;
  EXPECT_EQ(guard.wrong_answer(now), std::nullopt);
  EXPECT_EQ(guard.wrong_answer(now), std::nullopt);
  EXPECT_EQ(guard.wrong_answer(now), std::optional<CodeGuard::Clock::duration>(1s));
}

}  // namespace
}  // namespace vistrel::core
