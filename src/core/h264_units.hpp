// Reading H.264 access units in Annex B form (NAL units after 00 00 01 or
// 00 00 00 01 start codes), as the relay hands them on: their NAL units and
// the parameter sets a file's header needs and the picture size their SPS
// gives. Pure byte rules.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vistrel::core {

inline constexpr std::uint8_t kNalTypeIdr = 5;
inline constexpr std::uint8_t kNalTypeSps = 7;
inline constexpr std::uint8_t kNalTypePps = 8;

// The NAL units of `unit`, without their start codes, in order. Bytes
// before the first start code and empty units are left out.
std::vector<std::span<const std::uint8_t>> annexb_nal_units(std::span<const std::uint8_t> unit);

// The unit's SPS and PPS NAL units, each after a 4-byte start code, in the
// order they came; empty when the unit holds no SPS or no PPS.
std::vector<std::uint8_t> annexb_parameter_sets(std::span<const std::uint8_t> unit);

// The size of the pictures an SPS describes, its cropping applied.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The picture size the SPS NAL unit `sps` (header byte included) gives, or
// nullopt when it cannot be read (cut short, values out of range).
std::optional<PictureSize> sps_picture_size(std::span<const std::uint8_t> sps);

// The picture size of the unit's first SPS; nullopt without a readable one.
std::optional<PictureSize> annexb_picture_size(std::span<const std::uint8_t> unit);

}  // namespace vistrel::core
