#include "core/h264_units.hpp"

namespace vistrel::core {

std::vector<std::span<const std::uint8_t>> annexb_nal_units(std::span<const std::uint8_t> unit) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t size = unit.size();
  std::size_t start = size;  // first byte of the NAL unit being read
  std::size_t i = 0;
  while (i + 2 < size) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      if (start < size) {
        // A 4-byte start code's leading zero belongs to it, not to the NAL unit before.
        std::size_t end = i;
        while (end > start && unit[end - 1] == 0) --end;
        if (end > start) units.push_back(unit.subspan(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < size) units.push_back(unit.subspan(start));
  return units;
}

std::vector<std::uint8_t> annexb_parameter_sets(std::span<const std::uint8_t> unit) {
  std::vector<std::uint8_t> sets;
  bool has_sps = false;
  bool has_pps = false;
  for (auto nal : annexb_nal_units(unit)) {
    const std::uint8_t type = nal[0] & 0x1f;
    if (type != kNalTypeSps && type != kNalTypePps) continue;
    (type == kNalTypeSps ? has_sps : has_pps) = true;
    sets.insert(sets.end(), {0, 0, 0, 1});
    sets.insert(sets.end(), nal.begin(), nal.end());
  }
  if (!has_sps || !has_pps) sets.clear();
  return sets;
}

}  // namespace vistrel::core
