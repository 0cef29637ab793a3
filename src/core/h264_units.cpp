/*
 * Splits Annex B H.264 data into NAL units and reads the picture size out of a sequence parameter
 * set. The splitter returns non-empty views into the caller's bytes, which is why the other
 * functions can read nal[0] unchecked and why the views must not outlive those bytes. The size
 * parser walks the SPS fields in order through BitReader, since each field's position depends on
 * those before it. Read failures stick in the reader, so one check near the end covers them all.
 */
#include "core/h264_units.hpp"

namespace vistrel::core {
namespace {

// Reads an RBSP bit by bit, skipping emulation prevention bytes (00 00 03).
// Every read past the end fails the reader for good.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }

  // Highest bit first; bit_ counts the bits of current_ still unread. Past the end it returns 0,
  // so a value means something only while ok() holds.
  std::uint32_t bit() {
    if (bit_ == 0 && !next_byte()) return 0;
    --bit_;
    return (current_ >> bit_) & 1u;
  }
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  // ue(v); values past 2^31 are refused.
  std::uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0) {
      // More than 31 leading zeros would make the shift below overflow 32 bits. Example: 00101 has
      // two zeros, so the result is (4 - 1) + 1 = 4.
      if (++zeros > 31) ok_ = false;
    }
    if (!ok_) return 0;
    return ((1u << zeros) - 1) + bits(zeros);
  }
  std::int32_t se() {
    const std::uint32_t code = ue();
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
    return code % 2 ? static_cast<std::int32_t>((code + 1) / 2) : -static_cast<std::int32_t>(code / 2);
  }

 private:
  bool next_byte() {
    if (at_ >= bytes_.size()) {
      ok_ = false;
      return false;
    }
    // The zero count restarts after a dropped 3, so 00 00 03 01 is read as 00 00 01.
    if (zeros_ >= 2 && bytes_[at_] == 3) {
      ++at_;
      zeros_ = 0;
      if (at_ >= bytes_.size()) {
        ok_ = false;
        return false;
      }
    }
    current_ = bytes_[at_++];
    zeros_ = current_ == 0 ? zeros_ + 1 : 0;
    bit_ = 8;
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  int zeros_ = 0;
  std::uint8_t current_ = 0;
  int bit_ = 0;
  bool ok_ = true;
};

void skip_scaling_list(BitReader& reader, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && reader.ok(); ++j) {
    // Once next reaches 0 (a first delta of -8, say), the rest of the list takes no bits from the
    // stream, so reading on would misplace every later field.
    if (next != 0) next = (last + reader.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

bool has_chroma_format(std::uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Bytes before the first start code are dropped; start == size means none was found yet.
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

// Copies the SPS and PPS units in stream order, repeats included, each behind a 4-byte start code.
// The result is empty unless both kinds are present.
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

std::optional<PictureSize> sps_picture_size(std::span<const std::uint8_t> sps) {
  if (sps.empty() || (sps[0] & 0x1f) != kNalTypeSps) return std::nullopt;
  BitReader reader(sps.subspan(1));
  const std::uint32_t profile = reader.bits(8);
  reader.bits(16);  // constraint flags, level
  reader.ue();      // seq_parameter_set_id
  std::uint32_t chroma_format = 1;
  if (has_chroma_format(profile)) {
    chroma_format = reader.ue();
    if (chroma_format > 3) return std::nullopt;
    if (chroma_format == 3) reader.bit();  // separate_colour_plane_flag
    reader.ue();                           // bit depths
    reader.ue();
    reader.bit();  // qpprime_y_zero_transform_bypass_flag
    if (reader.bit()) {
      // The first six lists hold 16 entries, the others 64; 4:4:4 has four more of the large ones.
      for (int i = 0; i < (chroma_format == 3 ? 12 : 8) && reader.ok(); ++i) {
        if (reader.bit()) skip_scaling_list(reader, i < 6 ? 16 : 64);
      }
    }
  }
  reader.ue();  // log2_max_frame_num_minus4
  const std::uint32_t poc_type = reader.ue();
  if (poc_type == 0) {
    reader.ue();
  } else if (poc_type == 1) {
    reader.bit();
    reader.se();
    reader.se();
    const std::uint32_t cycle = reader.ue();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && reader.ok(); ++i) reader.se();
  } else if (poc_type != 2) {
    return std::nullopt;
  }
  reader.ue();   // max_num_ref_frames
  reader.bit();  // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t width_mbs = reader.ue() + 1;
  const std::uint32_t height_units = reader.ue() + 1;
  const std::uint32_t frame_mbs_only = reader.bit();
  if (!frame_mbs_only) reader.bit();  // mb_adaptive_frame_field_flag
  reader.bit();                       // direct_8x8_inference_flag
  std::uint32_t crop[4] = {0, 0, 0, 0};
  if (reader.bit()) {
    for (auto& side : crop) side = reader.ue();
  }
  // The limits also keep the sizes below within 32 bits: at most 1024 * 16 * 2 = 32768.
  if (!reader.ok() || width_mbs > 1024 || height_units > 1024) return std::nullopt;
  const std::uint32_t crop_x = chroma_format == 1 || chroma_format == 2 ? 2 : 1;
  // Without frame_mbs_only a height unit covers two macroblock rows, so height and vertical crop
  // step both double. Example: 4:2:0 frames with 68 units give 1088 lines, and a bottom crop of 4
  // removes 4 * 2, leaving 1080.
  const std::uint32_t crop_y = (chroma_format == 1 ? 2 : 1) * (2 - frame_mbs_only);
  const std::uint32_t width = width_mbs * 16;
  const std::uint32_t height = height_units * 16 * (2 - frame_mbs_only);
  // Summed in 64 bits because two large crop values could wrap in 32 and pass the check below.
  const std::uint64_t cut_x = (std::uint64_t{crop[0]} + crop[1]) * crop_x;
  const std::uint64_t cut_y = (std::uint64_t{crop[2]} + crop[3]) * crop_y;
  if (cut_x >= width || cut_y >= height) return std::nullopt;
  return PictureSize{width - static_cast<std::uint32_t>(cut_x), height - static_cast<std::uint32_t>(cut_y)};
}

std::optional<PictureSize> annexb_picture_size(std::span<const std::uint8_t> unit) {
  for (auto nal : annexb_nal_units(unit)) {
    // The first SPS decides: if it cannot be read, later ones are not tried.
    if ((nal[0] & 0x1f) == kNalTypeSps) return sps_picture_size(nal);
  }
  return std::nullopt;
}

}  // namespace vistrel::core
