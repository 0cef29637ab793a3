// One encoded access unit as the relay hands it on: the frame message the
// page receives (see rtp_depacketizer.hpp for its layout), made once by the
// assembler and never changed after, so every sink (the page's channel, the
// recorder) holds the same bytes by reference instead of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vistrel::core {

inline constexpr std::size_t kFrameHeaderBytes = 5;
inline constexpr std::uint8_t kFrameFlagKey = 0x01;

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class AccessUnit {
 public:
  // `message`: the frame header, then the unit in Annex B form.
  explicit AccessUnit(std::vector<std::uint8_t>&& message)
      : message_(std::make_shared<const std::vector<std::uint8_t>>(std::move(message))) {}

  // The whole frame message, as the page receives it.
  const SharedBytes& message() const { return message_; }
  std::span<const std::uint8_t> bytes() const { return *message_; }
  // The NAL units in Annex B form, without the header.
  std::span<const std::uint8_t> annexb() const {
    return bytes().size() > kFrameHeaderBytes ? bytes().subspan(kFrameHeaderBytes) : std::span<const std::uint8_t>();
  }
  bool key() const { return !message_->empty() && ((*message_)[0] & kFrameFlagKey) != 0; }
  std::uint32_t rtp_time() const {
    if (message_->size() < kFrameHeaderBytes) return 0;
    const auto& m = *message_;
    return static_cast<std::uint32_t>(m[1]) << 24 | static_cast<std::uint32_t>(m[2]) << 16 |
           static_cast<std::uint32_t>(m[3]) << 8 | m[4];
  }
  std::size_t size() const { return message_->size(); }

 private:
  SharedBytes message_;
};

}  // namespace vistrel::core
