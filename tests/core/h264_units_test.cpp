#include "core/h264_units.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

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
  Bytes both = {0, 0, 0, 1};
  both.insert(both.end(), sps.begin(), sps.end());
  both.insert(both.end(), {0, 0, 0, 1});
  both.insert(both.end(), pps.begin(), pps.end());

  EXPECT_EQ(annexb_parameter_sets(stream({aud, sps, pps, idr})), both);
  EXPECT_EQ(annexb_parameter_sets(stream({sps, idr})), Bytes{}) << "no PPS";
  EXPECT_EQ(annexb_parameter_sets(stream({pps, idr})), Bytes{}) << "no SPS";
  EXPECT_EQ(annexb_parameter_sets(stream({aud, idr})), Bytes{});
}

}  // namespace
}  // namespace vistrel::core
