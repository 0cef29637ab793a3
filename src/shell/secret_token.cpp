/*
 * Makes a random hex token and compares tokens without stopping at the first mismatch.
 */
#include "shell/secret_token.hpp"

#include "platform/platform.hpp"

namespace vistrel::shell {

std::string make_secret_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t byte : platform::random_bytes(32)) {
    // High half first: 0xA7 becomes "a", then "7".
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0F]);
  }
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differing bits pile up, so a later match cannot hide them.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace vistrel::shell
