// The per-run secret that every bridge connection must present.
#pragma once

#include <string>
#include <string_view>

namespace vistrel::shell {

// 256 random bits as 64 lower-case hex digits.
std::string make_secret_token();

// Compares in time that does not depend on where the texts differ.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace vistrel::shell
