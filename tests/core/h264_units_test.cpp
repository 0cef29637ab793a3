/*
 * Tests the H.264 helpers that split an Annex B stream into NAL units, collect its parameter sets
 * and read the picture size from an SPS. The splitting tests use short made-up units, because only
 * start codes and type bytes matter there. The size test needs complete SPS units, since width and
 * height are parsed out of their bits.
 */
#include "core/h264_units.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each unit into a vector of its own, so that the whole list can be compared with the
// expected one.
std::vector<Bytes> units_of(const Bytes& stream) {
  std::vector<Bytes> units;
  for (auto unit : annexb_nal_units(stream)) units.emplace_back(unit.begin(), unit.end());
  return units;
}

TEST(AnnexbNalUnits, SplitsAtEitherStartCode) {
  struct Case {
    std::string what;
    Bytes stream;
    std::vector<Bytes> units;
  };
  // The extra zero of a four-byte start code belongs to the code and not to the unit before it: 67
  // 64 00 00 00 01 68 ee yields 67 64 and 68 ee.
  const std::vector<Case> cases = {
      {"four-byte start codes", {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xee}, {{0x67, 0x64}, {0x68, 0xee}}},
      {"three-byte start codes", {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41, 0x9a}, {{0x65, 0x88}, {0x41, 0x9a}}},
      {"a four-byte code, then a three-byte one",
       {0, 0, 0, 1, 0x06, 0x05, 0x80, 0, 0, 1, 0x65},
       {{0x06, 0x05, 0x80}, {0x65}}},
      {"bytes before the first start code are not a unit", {0xaa, 0xbb, 0, 0, 1, 0x09, 0xf0}, {{0x09, 0xf0}}},
      {"empty units between start codes are left out", {0, 0, 0, 1, 0, 0, 0, 1, 0x65, 0x01}, {{0x65, 0x01}}},
      {"no start code", {0x65, 0x88, 0x84}, {}},
      {"a start code at the very end", {0, 0, 1, 0x65, 0, 0, 1}, {{0x65}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(units_of(c.stream), c.units) << c.what;
}

TEST(AnnexbParameterSets, TakesTheSpsAndPpsOrNothing) {
  // The low five bits of the first byte give the unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x09
  // is 9 (access unit delimiter) and 0x65 is 5 (IDR slice).
  const Bytes sps = {0x67, 0x64, 0x00, 0x1f};
  const Bytes pps = {0x68, 0xee, 0x3c, 0x80};
  const Bytes aud = {0x09, 0xf0};
  const Bytes idr = {0x65, 0x88, 0x84};
  auto stream = [](std::initializer_list<Bytes> units) {
    Bytes out;
    for (const auto& unit : units) {
      out.insert(out.end(), {0, 0, 1});  // three-byte codes come back as four
      out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
  };
  // The expected result holds the SPS and then the PPS, each behind a four-byte start code, with
  // the delimiter and the slice left out.
  Bytes both = {0, 0, 0, 1};
  both.insert(both.end(), sps.begin(), sps.end());
  both.insert(both.end(), {0, 0, 0, 1});
  both.insert(both.end(), pps.begin(), pps.end());

  EXPECT_EQ(annexb_parameter_sets(stream({aud, sps, pps, idr})), both);
  // One set without the other yields nothing at all, not a partial result.
  EXPECT_EQ(annexb_parameter_sets(stream({sps, idr})), Bytes{}) << "no PPS";
  EXPECT_EQ(annexb_parameter_sets(stream({pps, idr})), Bytes{}) << "no SPS";
  EXPECT_EQ(annexb_parameter_sets(stream({aud, idr})), Bytes{});
}

}  // namespace
}  // namespace vistrel::core

namespace vistrel::core {
namespace {

TEST(SpsPictureSize, ReadsTheSizeOfRealEncodersSpsCroppingApplied) {
  // x264's SPS for three profiles; 1080 lines are coded as 1088 and cropped.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> sps;
    PictureSize size;
  };
  // Sizes are coded in 16-line macroblocks: 1080 / 16 = 67.5 rounds up to 68 rows, or 1088 lines,
  // and cropping takes 8 off again.
  const std::vector<Case> cases = {
      {"high 1920x1080",
       {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27, 0xe5, 0xc0, 0x5a, 0x80, 0x80, 0x80,
        0xa0, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x07, 0x91, 0xe3, 0x06, 0x32, 0xc0},
       {1920, 1080}},
      {"baseline 320x240",
       {0x67, 0x42, 0xc0, 0x15, 0xd9, 0x01, 0x41, 0xfb, 0x01, 0x6a, 0x0c, 0x0c, 0x0d, 0x4a,
        0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x79, 0x1e, 0x2c, 0x5c, 0x90},
       {320, 240}},
      {"main 720x1280",
       {0x67, 0x4d, 0x40, 0x1f, 0xec, 0xa0, 0x5a, 0x05, 0x0d, 0x80, 0xb5, 0x01, 0x01, 0x01,
        0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0f, 0x23, 0xc6, 0x0c, 0x65, 0x80},
       {720, 1280}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sps_picture_size(c.sps), c.size);
    // The same SPS inside a stream, followed by a PPS, must give the same size, so the lookup has
    // to end the SPS at the next start code.
    std::vector<std::uint8_t> unit = {0, 0, 0, 1};
    unit.insert(unit.end(), c.sps.begin(), c.sps.end());
    unit.insert(unit.end(), {0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0});
    EXPECT_EQ(annexb_picture_size(unit), c.size);
    // Cut short before its size, it is unreadable rather than misread.
    for (std::size_t keep = 0; keep < 6; ++keep) {
      // The type, profile, constraint and level bytes fill the first four, so even five bytes
      // leave just one for the fields that lead up to the size.
      EXPECT_EQ(sps_picture_size(std::span(c.sps).first(keep)), std::nullopt) << keep;
    }
  }
  EXPECT_EQ(sps_picture_size(std::vector<std::uint8_t>{0x68, 0xeb}), std::nullopt) << "a PPS";
  EXPECT_EQ(annexb_picture_size(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0x88}), std::nullopt) << "no SPS";
}

}  // namespace
}  // namespace vistrel::core
