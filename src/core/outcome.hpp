// The one shape of a call that can fail, in every layer of the host: its
// value, or a Failure that says why.
//
// Below the call a user's action reached, a failure carries the reason only
// ("No space left on device (os error 28)", "every name for this second is
// taken"); the sentence the user reads ("Could not record in ~/Videos: …")
// is built once, where the failure is answered or shown, so a reason passed
// up through several calls is never wrapped twice. Exceptions stay for what
// ends the program at start-up and for faults of the program itself.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vistrel {

struct Failure {
  // A clause for a sentence ("Permission denied (os error 13)"), or, from the
  // call that answers a user's action, the sentence the page shows.
  std::string reason;
  // The system's error number where the platform's system call failed, else 0.
  int os_code = 0;
};

// The value of a call that has nothing to return but may fail.
struct Done {};

template <typename T = Done>
class [[nodiscard]] Outcome {
 public:
  // A call with nothing to return succeeded.
  Outcome()
    requires std::is_same_v<T, Done>
  = default;
  template <typename U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
             !std::is_same_v<std::remove_cvref_t<U>, Outcome>)
  Outcome(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only when ok(): asking a failure for its value is a fault of the caller
  // (std::bad_variant_access).
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Only when !ok().
  const Failure& failure() const& { return std::get<1>(state_); }
  Failure&& failure() && { return std::get<1>(std::move(state_)); }
  const std::string& reason() const { return failure().reason; }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace vistrel
