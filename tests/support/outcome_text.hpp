// Tests compare a call's outcome with the sentence they expect, or with
// nullopt for success, and print an unexpected failure's reason.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "core/outcome.hpp"

namespace vistrel {

template <typename T>
std::optional<std::string> failure_text(const Outcome<T>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.reason();
}

// EXPECT_EQ(outcome, std::nullopt) for success, EXPECT_EQ(outcome, sentence)
// for the failure expected.
template <typename T>
bool operator==(const Outcome<T>& outcome, const std::optional<std::string>& expected) {
  return failure_text(outcome) == expected;
}
template <typename T>
bool operator==(const Outcome<T>& outcome, std::nullopt_t) {
  return outcome.ok();
}

// gtest's printer for an Outcome in a failed assertion.
template <typename T>
void PrintTo(const Outcome<T>& outcome, std::ostream* out) {
  *out << (outcome ? std::string("done") : "failed: " + outcome.reason());
}

}  // namespace vistrel
