/*
 * Tests the path from a length-prefixed byte stream to finished video frames: Rfc4571RecordBuffer
 * cuts the stream into RTP packets, and AccessUnitAssembler joins their H.264 payloads into one
 * message per picture. Small builders make packets and, separately, the messages expected from
 * them, so results are compared byte for byte. Tables of named cases drive the assembler's rules,
 * its size cap and the buffer's handling of unfinished records. The last part cuts one long stream
 * at many different places and requires the same packets and messages as reading it whole. Packets
 * are pushed in order, because the assembler carries an open unit from one packet to the next.
 */
#include "core/rtp_depacketizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

// ---- building packets and expected messages --------------------------------

const Bytes kSps = {0x67, 0x42, 0x00, 0x1F, 0xAB};
// The low five bits of a NAL's first byte are its type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS),
// 0x65 gives 5 (IDR slice) and 0x41 gives 1 (other slice). The assembler's choices rest on these
// types, so a changed first byte changes what a case tests.
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21, 0x10, 0x20, 0x30};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x03};
const Bytes kSlice2 = {0x41, 0x9B, 0x04};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the half-open range from..to. Both ends must lie within b, with from no larger than to;
// nothing here checks it.
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Network order, most significant byte first: 3000 gives 00 00 0B B8.
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The defaults describe a valid packet with a bare 12-byte header, so a case names only the fields
// it is about. Wrong values are allowed on purpose, such as version 1, to make packets the
// assembler must ignore.
struct Rtp {
  std::uint32_t ts = 0;
  bool marker = false;
  Bytes payload{};
  std::uint8_t version = 2;
  // Must stay within 0 to 15: it is ORed into the low four bits of the first byte, and 16 would
  // set the extension bit instead.
  std::uint8_t csrc_count = 0;
  std::vector<std::uint32_t> extension{};  // words after the 4-byte extension header
  bool has_extension = false;
  std::uint8_t padding = 0;  // P bit set when non-zero; count includes itself
};

Bytes build(const Rtp& r) {
  Bytes out;
  // For example, version 2 with padding, an extension and one CSRC gives 0x80 | 0x20 | 0x10 | 0x01
  // = 0xB1.
  out.push_back(static_cast<std::uint8_t>((r.version << 6) | (r.padding ? 0x20 : 0) |
                                          (r.has_extension ? 0x10 : 0) | r.csrc_count));
  // The marker shares its byte with the payload type: 96 is 0x60, or 0xE0 with the marker set, as
  // in kExampleRecord.
  out.push_back(static_cast<std::uint8_t>((r.marker ? 0x80 : 0) | 96));
  out.insert(out.end(), {0x12, 0x34});  // sequence number: not looked at
  for (auto b : be32(r.ts)) out.push_back(b);
  for (auto b : be32(0xCAFEF00D)) out.push_back(b);  // SSRC
  for (int i = 0; i < r.csrc_count; ++i) {
    for (auto b : be32(0x11111111u * static_cast<std::uint32_t>(i + 1))) out.push_back(b);
  }
  if (r.has_extension) {
    // The length field counts 32-bit words and leaves out this 4-byte header, so an extension
    // without words has length 0 and still takes four bytes.
    out.insert(out.end(), {0xBE, 0xDE, static_cast<std::uint8_t>(r.extension.size() >> 8),
                           static_cast<std::uint8_t>(r.extension.size())});
    for (auto w : r.extension) {
      for (auto b : be32(w)) out.push_back(b);
    }
  }
  out.insert(out.end(), r.payload.begin(), r.payload.end());
  // The last byte tells how many bytes to strip, itself included: padding 3 appends EE EE 03.
  if (r.padding) {
    out.insert(out.end(), r.padding - 1, 0xEE);
    out.push_back(r.padding);
  }
  return out;
}

Bytes pkt(std::uint32_t ts, bool marker, const Bytes& payload) {
  return build({.ts = ts, .marker = marker, .payload = payload});
}

// The top three bits of this byte are carried over to the rebuilt NAL. With 0x7C a type 1 fragment
// comes out with first byte 0x61, not the 0x41 of kSlice, which is why the expected messages of
// FU-A cases spell out 0x61. An indicator of 0x5C gives 0x41.
constexpr std::uint8_t kFuIndicator = 0x7C;  // NRI 3, type 28
// Start and end are flags in the FU header, ORed with the NAL type in its low five bits: kFuStart
// | 5 is 0x85, the first piece of an IDR slice. A middle piece has neither flag.
constexpr std::uint8_t kFuStart = 0x80;
constexpr std::uint8_t kFuEnd = 0x40;

// The body must leave out the NAL's own first byte, since the receiver rebuilds it from the
// indicator and the header: 0x7C with type 5 gives 0x60 | 5 = 0x65. An empty body makes a two-byte
// payload, which the assembler has to ignore.
Bytes fu(std::uint8_t header, const Bytes& body, std::uint8_t indicator = kFuIndicator) {
  return cat({{indicator, header}, body});
}

// Puts a two-byte size before each NAL: kSps alone gives 78 00 05 67 42 00 1F AB. Cases about
// damaged sizes append raw bytes to the result with cat.
Bytes stap(std::initializer_list<Bytes> nals) {
  Bytes out{0x78};  // NRI 3, type 24
  for (const auto& n : nals) {
    out.push_back(static_cast<std::uint8_t>(n.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// The layout expected of a frame message: one flags byte, the RTP time in four bytes, then each
// NAL behind a four-byte start code. The header takes 5 bytes, so kSlice alone gives 5 + 4 + 4 =
// 13.
Bytes msg(std::uint8_t flags, std::uint32_t ts, std::initializer_list<Bytes> nals) {
  Bytes out{flags};
  for (auto b : be32(ts)) out.push_back(b);
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// The units a packet completes, as the bytes of their frame messages.
void push_packet(AccessUnitAssembler& assembler, std::span<const std::uint8_t> packet, Messages& out) {
  // A fresh vector for each packet keeps units from earlier calls from being copied into out
  // twice.
  std::vector<AccessUnit> units;
  assembler.push_packet(packet, units);
  for (const auto& unit : units) out.emplace_back(unit.bytes().begin(), unit.bytes().end());
}

// Takes the caller's assembler so that its drop counter can be read afterwards. Nothing is flushed
// at the end: a unit that no marker or later timestamp has closed is missing from the result.
Messages run(AccessUnitAssembler& assembler, const std::vector<Bytes>& packets) {
  Messages out;
  for (const auto& p : packets) push_packet(assembler, p, out);
  return out;
}

// A new assembler for each call, so that no case inherits another's open unit.
Messages run(const std::vector<Bytes>& packets) {
  AccessUnitAssembler assembler;
  return run(assembler, packets);
}

// The worked example: one IDR slice in a single-NAL packet with the marker.
const Bytes kExampleRecord = {0x00, 0x11, 0x80, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x0B,
                              0xB8, 0x12, 0x34, 0x56, 0x78, 0x65, 0x88, 0x84, 0x00, 0x21};
// Traced from the record: its length 00 11 is 17, a 12-byte header plus 5 payload bytes. The
// marker ends the unit at once, the IDR slice sets the flags to 1, and the time 00 00 0B B8 is
// copied before the start code.
const Bytes kExampleMessage = {0x01, 0x00, 0x00, 0x0B, 0xB8, 0x00, 0x00,
                               0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x21};

// ---- assembler rules --------------------------------------------------------

struct AssemblerCase {
  // Becomes part of the test's name through the lambda that ends the instantiation, so it must be
  // unique in its table and made of letters and digits only.
  std::string name;
  std::vector<Bytes> packets;
  Messages expected;
};

class AssemblerRules : public ::testing::TestWithParam<AssemblerCase> {};

// Comparing whole vectors checks the number of messages, their order and each byte, so an extra
// message fails as surely as a missing one.
TEST_P(AssemblerRules, EmitsExactlyTheExpectedFrameMessages) {
  EXPECT_EQ(run(GetParam().packets), GetParam().expected);
}

// The seven bytes after the IDR slice's first byte, ready to be cut into fragments. It has to stay
// below kIdr: globals in one source file are initialised from top to bottom.
const Bytes kIdrTail = slice(kIdr, 1, kIdr.size());
// The second slice of a two-slice IDR picture (first_mb_in_slice > 0), and a
// second SPS with other content (another id).
const Bytes kIdrSecond = {0x65, 0x40, 0x11, 0x22, 0x33};
// Differs from kSps in its last byte only, so a repeat has to be recognised by its full content;
// comparing the NAL type or the size would wrongly drop this one.
const Bytes kSps2 = {0x67, 0x42, 0x00, 0x1F, 0xAC};
// Shared by the cases that deliver the same picture as single NALs, fragments or an aggregate: the
// way it was packed must not show in the message.
const Messages kKeyFrameAt1000 = {msg(kFrameFlagKey, 1000, {kSps, kPps, kIdr})};

// Packets of versions 0, 1 and 3, an 11-byte packet and one without payload,
// all with the marker and a foreign timestamp: any of them acting would split
// the unit.
const std::vector<Bytes> kMalformedWithMarker = {
    build({.ts = 77, .marker = true, .payload = kSlice, .version = 1}),
    build({.ts = 77, .marker = true, .payload = kSlice, .version = 0}),
    build({.ts = 77, .marker = true, .payload = kSlice, .version = 3}),
    slice(pkt(77, true, kSlice), 0, 11),
    build({.ts = 77, .marker = true, .payload = {}}),  // header only, no payload
};

// kSlice with the P bit set and its last byte read as the padding count.
Bytes padded_with_count(std::uint8_t count) {
  // The packet is 12 + 4 = 16 bytes. A count of 0xFF exceeds all of it, and a count of 5 would
  // leave 11, which cuts into the header. No bytes are added, unlike with the padding field of
  // Rtp.
  Bytes b = pkt(77, true, kSlice);
  b[0] |= 0x20;
  b.back() = count;
  return b;
}

// Two rules recur in this table. A marker or timestamp counts even when the payload type is
// ignored, but a malformed packet has no effect at all. Parameter sets end up before the first
// slice, each distinct one once: SPS, IDR, then an aggregate of SPS2, PPS, SPS2 and a second slice
// give SPS, SPS2, PPS, IDR, second slice.
INSTANTIATE_TEST_SUITE_P(
    Depacketizer, AssemblerRules,
    ::testing::Values(
        AssemblerCase{"WorkedExampleByteForByte",
                      {slice(kExampleRecord, 2, kExampleRecord.size())},
                      {kExampleMessage}},
        AssemblerCase{"SpsPpsIdrSinglesMakeOneKeyMessage",
                      {pkt(1000, false, kSps), pkt(1000, false, kPps), pkt(1000, true, kIdr)},
                      kKeyFrameAt1000},
        AssemblerCase{"IdrAsFuAStartMiddleEndMatchesSingleNal",
                      {pkt(1000, false, kSps), pkt(1000, false, kPps),
                       pkt(1000, false, fu(kFuStart | 5, slice(kIdrTail, 0, 2))),
                       pkt(1000, false, fu(5, slice(kIdrTail, 2, 5))),
                       pkt(1000, true, fu(kFuEnd | 5, slice(kIdrTail, 5, kIdrTail.size())))},
                      kKeyFrameAt1000},
        AssemblerCase{"StapAWithSpsPpsThenIdr",
                      {pkt(1000, false, stap({kSps, kPps})), pkt(1000, true, kIdr)},
                      kKeyFrameAt1000},
        AssemblerCase{"IdrInsideStapASetsKeyFlag",
                      {pkt(5, true, stap({kSps, kPps, kIdr}))},
                      {msg(kFrameFlagKey, 5, {kSps, kPps, kIdr})}},
        AssemblerCase{"NonIdrSliceHasFlagsZero",
                      {pkt(2000, true, kSlice)},
                      {msg(0, 2000, {kSlice})}},
        AssemblerCase{"TimestampChangeSendsOldUnitStampedOldBeforeAddingNewPayload",
                      {pkt(10, false, kSlice), pkt(10, false, kSlice2), pkt(20, false, kIdr),
                       pkt(20, true, kSlice)},
                      {msg(0, 10, {kSlice, kSlice2}), msg(kFrameFlagKey, 20, {kIdr, kSlice})}},
        AssemblerCase{"TimestampChangeAndMarkerOnOnePacketSendTwo",
                      {pkt(10, false, kSlice), pkt(20, true, kSlice2)},
                      {msg(0, 10, {kSlice}), msg(0, 20, {kSlice2})}},
        AssemblerCase{"TimestampWrapIsAnOrdinaryChange",
                      {pkt(4294967295u, false, kSlice), pkt(0, true, kSlice2)},
                      {msg(0, 4294967295u, {kSlice}), msg(0, 0, {kSlice2})}},
        AssemblerCase{"FirstTimestampNeedNotBeZero",
                      {pkt(123456, false, kSlice), pkt(123456, true, kSlice2)},
                      {msg(0, 123456, {kSlice, kSlice2})}},
        AssemblerCase{"MarkerOnIgnoredTypeFlushesWhatIsBuffered",
                      {pkt(30, false, kSlice), pkt(30, true, {0x1E, 0xAA, 0xBB})},
                      {msg(0, 30, {kSlice})}},
        AssemblerCase{"MarkerOnIgnoredTypeAloneSendsNothing",
                      {pkt(30, true, {0x1E, 0xAA, 0xBB}), pkt(31, true, kSlice)},
                      {msg(0, 31, {kSlice})}},
        AssemblerCase{"OtherPayloadTypesAddNothing",
                      {pkt(40, false, {0x00, 0x01}), pkt(40, false, {0x19, 0x01, 0x02, 0x03}),
                       pkt(40, false, {0x1A, 0x01, 0x02, 0x03}),
                       pkt(40, false, {0x1B, 0x01, 0x02, 0x03}),
                       pkt(40, false, {0x1D, 0x85, 0x01}), pkt(40, false, {0x1F, 0x01}),
                       pkt(40, true, kSlice)},
                      {msg(0, 40, {kSlice})}},
        AssemblerCase{"PaddingIsStripped",
                      {build({.ts = 50, .marker = true, .payload = kSlice, .padding = 3})},
                      {msg(0, 50, {kSlice})}},
        AssemblerCase{"CsrcListIsSkipped",
                      {build({.ts = 51, .marker = true, .payload = kSlice, .csrc_count = 15})},
                      {msg(0, 51, {kSlice})}},
        AssemblerCase{"HeaderExtensionIsSkipped",
                      {build({.ts = 52,
                              .marker = true,
                              .payload = kSlice,
                              .csrc_count = 1,
                              .extension = {0xDEADBEEF, 0x01020304},
                              .has_extension = true,
                              .padding = 2})},
                      {msg(0, 52, {kSlice})}},
        AssemblerCase{"EmptyHeaderExtensionIsSkipped",
                      {build({.ts = 53, .marker = true, .payload = kSlice, .has_extension = true})},
                      {msg(0, 53, {kSlice})}},
        AssemblerCase{
            "MalformedPacketsBetweenHalvesOfAUnitChangeNothing",
            {pkt(1000, false, kSps), kMalformedWithMarker[0], kMalformedWithMarker[1],
             kMalformedWithMarker[2], kMalformedWithMarker[3], kMalformedWithMarker[4],
             pkt(1000, false, kPps),
             // X set but the 4-byte extension header is cut off.
             slice(build({.ts = 77, .marker = true, .has_extension = true}), 0, 15),
             // CSRC count pointing past the end.
             slice(build({.ts = 77, .marker = true, .payload = kSlice, .csrc_count = 15}), 0, 30),
             // padding count larger than the packet, reaching into the header,
             // or eating the whole payload.
             padded_with_count(0xFF), padded_with_count(5),
             build({.ts = 77, .marker = true, .payload = {}, .padding = 4}),
             pkt(1000, true, kIdr)},
            kKeyFrameAt1000},
        AssemblerCase{"StrayFuAMiddleAndEndAreDroppedAndNextStartBeginsNewNal",
                      {pkt(60, false, fu(1, {0xA1, 0xA2})), pkt(60, false, fu(kFuEnd | 1, {0xA3})),
                       pkt(60, false, fu(kFuStart | 1, {0x9A, 0x02})),
                       pkt(60, true, fu(kFuEnd | 1, {0x03}))},
                      {msg(0, 60, {{0x61, 0x9A, 0x02, 0x03}})}},
        AssemblerCase{"FuAEndClosesTheFragmentSoALaterMiddleIsDropped",
                      {pkt(61, false, fu(kFuStart | 1, {0x9A})),
                       pkt(61, false, fu(kFuEnd | 1, {0x02})), pkt(61, false, fu(1, {0xA1})),
                       pkt(61, true, fu(kFuEnd | 1, {0xA2}))},
                      {msg(0, 61, {{0x61, 0x9A, 0x02}})}},
        AssemblerCase{"FuAWithTwoBytePayloadIsIgnoredEvenWithEndBit",
                      {pkt(70, false, fu(kFuStart | 5, {0x88, 0x84})),
                       pkt(70, false, fu(kFuEnd | 5, {})),  // would end the fragment if acted on
                       pkt(70, false, fu(5, {0x00, 0x21})), pkt(70, true, fu(kFuEnd | 5, {0x10}))},
                      {msg(kFrameFlagKey, 70, {{0x65, 0x88, 0x84, 0x00, 0x21, 0x10}})}},
        AssemblerCase{"FuAStartInsideAFragmentLeavesEarlierNalAsIs",
                      {pkt(80, false, fu(kFuStart | 5, {0x88, 0x84})),
                       pkt(80, false, fu(kFuStart | 1, {0x9A}, 0x5C)),
                       pkt(80, true, fu(kFuEnd | 1, {0x02}))},
                      {msg(kFrameFlagKey, 80, {{0x65, 0x88, 0x84}, {0x41, 0x9A, 0x02}})}},
        AssemblerCase{"FuAStartAndEndInOnePacket",
                      {pkt(81, true, fu(kFuStart | kFuEnd | 1, {0x9A, 0x02}))},
                      {msg(0, 81, {{0x61, 0x9A, 0x02}})}},
        AssemblerCase{"StapAWithTooLargeSecondSizeKeepsFirstNal",
                      {pkt(90, true, cat({stap({kSps}), {0x00, 0x40}, kPps}))},
                      {msg(0, 90, {kSps})}},
        AssemblerCase{"StapAZeroSizeStopsTheLoop",
                      {pkt(91, true, cat({stap({kSps}), {0x00, 0x00}, stap({kPps})}))},
                      {msg(0, 91, {kSps})}},
        AssemblerCase{"StapALastUnitOfOneByte",
                      {pkt(92, true, cat({stap({kSps}), {0x00, 0x01, 0x09}}))},
                      {msg(0, 92, {kSps, {0x09}})}},
        AssemblerCase{"StapAShorterThanFourBytesAddsNothing",
                      {pkt(93, false, {0x78, 0x00, 0x01}), pkt(93, true, kSlice)},
                      {msg(0, 93, {kSlice})}},
        AssemblerCase{"MarkerWithNothingBufferedSendsNothing",
                      {pkt(94, true, {0x1C, 0x05}), pkt(95, true, {0x78, 0x00, 0x00})},
                      {}},
        AssemblerCase{"UnitWithoutMarkerOrTimestampChangeIsNotSent",
                      {pkt(96, false, kSps), pkt(96, false, kIdr)},
                      {}},
        // GStreamer 1.22 repeats SPS and PPS before every IDR slice: a
        // two-slice key picture arrives as SPS, PPS, slice, SPS, PPS, slice.
        AssemblerCase{"RepeatedParameterSetsBetweenSlicesAreDropped",
                      {pkt(97, false, kSps), pkt(97, false, kPps), pkt(97, false, kIdr), pkt(97, false, kSps),
                       pkt(97, false, kPps), pkt(97, true, kIdrSecond)},
                      {msg(kFrameFlagKey, 97, {kSps, kPps, kIdr, kIdrSecond})}},
        AssemblerCase{"ParameterSetsAfterTheFirstSliceMoveBeforeIt",
                      {pkt(98, false, kIdr), pkt(98, false, kSps), pkt(98, false, kPps),
                       pkt(98, true, kIdrSecond)},
                      {msg(kFrameFlagKey, 98, {kSps, kPps, kIdr, kIdrSecond})}},
        AssemblerCase{"ANewParameterSetJoinsTheOnesBeforeTheSliceAndARepeatIsDropped",
                      {pkt(99, false, kSps), pkt(99, false, kIdr),
                       pkt(99, false, stap({kSps2, kPps, kSps2})), pkt(99, true, kIdrSecond)},
                      {msg(kFrameFlagKey, 99, {kSps, kSps2, kPps, kIdr, kIdrSecond})}},
        AssemblerCase{"ParameterSetsAfterAFragmentedSliceMoveBeforeIt",
                      {pkt(100, false, fu(kFuStart | 5, slice(kIdrTail, 0, 3))),
                       pkt(100, false, fu(kFuEnd | 5, slice(kIdrTail, 3, kIdrTail.size()))),
                       pkt(100, false, stap({kSps, kPps})), pkt(100, true, kIdrSecond)},
                      {msg(kFrameFlagKey, 100, {kSps, kPps, kIdr, kIdrSecond})}},
        // Only within one unit: the next unit keeps its own parameter sets.
        AssemblerCase{"EachUnitKeepsItsOwnParameterSets",
                      {pkt(101, false, kSps), pkt(101, true, kIdr), pkt(102, false, kSlice),
                       pkt(102, true, kSps)},
                      {msg(kFrameFlagKey, 101, {kSps, kIdr}), msg(0, 102, {kSps, kSlice})}}),
    [](const ::testing::TestParamInfo<AssemblerCase>& info) { return info.param.name; });

// An extension length reaching to or past the packet's end leaves no payload.
TEST(AssemblerRules, ExtensionLengthPastPacketEndSkipsPacket) {
  // The packet is 12 + 4 + 4 + 4 = 24 bytes. Two words reach 16 + 8 = 24, exactly its end, which
  // leaves an empty payload; the other values point past it.
  for (std::uint16_t words : {2, 3, 100, 0xFFFF}) {
    Bytes bad = build({.ts = 77, .marker = true, .payload = kSlice, .extension = {1},
                       .has_extension = true});
    // Without CSRCs the extension header starts at byte 12, so its length field is bytes 14 and
    // 15.
    bad[14] = static_cast<std::uint8_t>(words >> 8);
    bad[15] = static_cast<std::uint8_t>(words);
    // The bad packet carries a marker and timestamp 77. If either took effect, the two slices at
    // time 1 would come out as separate messages.
    EXPECT_EQ(run({pkt(1, false, kSlice), bad, pkt(1, true, kSlice2)}),
              (Messages{msg(0, 1, {kSlice, kSlice2})}))
        << "extension words " << words;
  }
}

TEST(AssemblerRules, MessagesAreAppendedByThePacketThatCompletesThem) {
  AccessUnitAssembler assembler;
  Messages out;
  // The number is how many messages that packet completes. The third packet completes two, because
  // its new timestamp closes the unit at time 1 and its marker closes its own. The last has a
  // marker but no usable payload and nothing is open, so it completes none. The steps share one
  // assembler, so their order matters.
  const std::vector<std::pair<Bytes, std::size_t>> steps = {
      {pkt(1, false, kSlice), 0}, {pkt(1, false, kSlice2), 0}, {pkt(2, true, kSlice), 2},
      {pkt(3, false, kSlice), 0}, {pkt(3, true, kSlice2), 1},  {pkt(4, true, {0x1E}), 0},
  };
  for (const auto& [packet, added] : steps) {
    const auto before = out.size();
    push_packet(assembler, packet, out);
    EXPECT_EQ(out.size() - before, added);
  }
}

// ---- size cap --------------------------------------------------------------

struct CapCase {
  std::string name;
  // The limit applies to the whole message, with the 5-byte header and the 4-byte start codes
  // counted in.
  std::size_t cap;
  std::vector<Bytes> packets;
  Messages expected;
  // Counts units, not packets or NALs: a unit that goes over the cap and then receives more still
  // counts once.
  std::uint64_t dropped;
};

class AssemblerSizeCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(AssemblerSizeCap, DropsOversizedUnitAndResumesAtNextUnit) {
  AccessUnitAssembler assembler(GetParam().cap);
  // The run has to come before the counter is read, on the same assembler.
  EXPECT_EQ(run(assembler, GetParam().packets), GetParam().expected);
  EXPECT_EQ(assembler.dropped_oversized_units(), GetParam().dropped);
}

// One of these makes a message of 5 + 4 + 20 = 29 bytes and two make 53, so under a cap of 40 the
// second tips the unit over. As a fragment body it gains a rebuilt first byte: 30 bytes after the
// first piece, 50 after the second. What follows in a dropped unit must stay dropped, even a NAL
// that would fit by itself.
const Bytes k20 = Bytes(20, 0x41);  // a 20-byte non-IDR slice
// kSlice alone makes a 5 + 4 + 4 = 13-byte message.

INSTANTIATE_TEST_SUITE_P(
    Depacketizer, AssemblerSizeCap,
    ::testing::Values(
        CapCase{"MessageExactlyAtCapPasses", 5 + 4 + 20, {pkt(1, true, k20)},
                {msg(0, 1, {k20})}, 0},
        CapCase{"OversizedSingleNalEndedByMarker",
                40,
                {pkt(1, true, kSlice), pkt(2, false, k20), pkt(2, false, k20),
                 pkt(2, false, kIdr), pkt(2, true, kSlice2), pkt(3, true, kSlice)},
                {msg(0, 1, {kSlice}), msg(0, 3, {kSlice})},
                1},
        CapCase{"OversizedFuAEndedByTimestampChange",
                40,
                {pkt(2, false, fu(kFuStart | 5, k20)), pkt(2, false, fu(5, k20)),
                 pkt(2, false, fu(kFuEnd | 5, k20)), pkt(3, false, fu(5, k20)),
                 pkt(3, true, kSlice)},
                {msg(0, 3, {kSlice})},
                1},
        CapCase{"OversizedStapADropsWholeUnit",
                40,
                {pkt(4, false, kSps), pkt(4, true, stap({kPps, k20, kIdr})), pkt(5, true, kSlice)},
                {msg(0, 5, {kSlice})},
                1},
        CapCase{"OneDropPerUnit",
                20,
                {pkt(6, false, k20), pkt(6, true, k20), pkt(7, false, k20), pkt(8, true, kSlice)},
                {msg(0, 8, {kSlice})},
                2}),
    [](const ::testing::TestParamInfo<CapCase>& info) { return info.param.name; });

// ---- record buffer ---------------------------------------------------------

Bytes record(const Bytes& packet) {
  // The length is two bytes, high byte first, and does not count itself: a 17-byte packet starts
  // with 00 11. A packet may have at most 65535 bytes, as higher bits of the size are cut off.
  return cat({{static_cast<std::uint8_t>(packet.size() >> 8),
               static_cast<std::uint8_t>(packet.size())},
              packet});
}

// Feeds stream to a buffer in chunks, drains after every commit, and returns
// the packets in order. Each chunk is read into writable(chunk).
struct Fed {
  std::vector<Bytes> packets;
  // Whether an unfinished record was left once the stream was used up.
  bool partial_at_end = false;
};

// next_chunk must return at least 1, since a chunk of 0 would never advance pos and the loop would
// not end. An empty stream gives no packets.
Fed feed(const Bytes& stream, const std::function<std::size_t()>& next_chunk,
         std::size_t initial_capacity) {
  Rfc4571RecordBuffer buffer(initial_capacity);
  Fed fed;
  std::size_t pos = 0;
  std::size_t last_capacity = buffer.capacity();
  while (pos < stream.size()) {
    // The last chunk is cut to what is left, so a chunker need not know the stream's length.
    const std::size_t chunk = std::min(next_chunk(), stream.size() - pos);
    // The span may be larger than asked for; only the first chunk bytes are filled and committed.
    auto space = buffer.writable(chunk);
    EXPECT_GE(space.size(), chunk);
    EXPECT_GE(buffer.capacity(), last_capacity) << "storage shrank";
    last_capacity = buffer.capacity();
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(pos), chunk, space.begin());
    buffer.commit(chunk);
    pos += chunk;
    // Spans must all stay valid until the next writable(): copy them last.
    std::vector<std::span<const std::uint8_t>> drained;
    while (auto p = buffer.next_packet()) drained.push_back(*p);
    // Copies the bytes out, because the spans point into the buffer's storage and the next
    // writable() may move it.
    for (auto s : drained) fed.packets.emplace_back(s.begin(), s.end());
  }
  fed.partial_at_end = buffer.has_partial();
  return fed;
}

TEST(AccessUnitFields, KeyFlagTimeAndAnnexBAreReadFromTheMessageTheAssemblerMade) {
  AccessUnitAssembler assembler;
  std::vector<AccessUnit> units;
  // Both calls append to the same vector, so the count of 2 also shows that push_packet leaves
  // earlier units in place.
  assembler.push_packet(pkt(3000, true, kIdr), units);
  assembler.push_packet(pkt(0xFFFFFFFF, true, kSlice), units);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_TRUE(units[0].key());
  EXPECT_EQ(units[0].rtp_time(), 3000u);
  EXPECT_FALSE(units[1].key());
  EXPECT_EQ(units[1].rtp_time(), 0xFFFFFFFFu);
  const Bytes annexb(units[1].annexb().begin(), units[1].annexb().end());
  // The time and flags given here do not matter, because the comparison skips the header and
  // starts at the first start code.
  const Bytes whole = msg(0, 0, {kSlice});
  EXPECT_EQ(annexb, Bytes(whole.begin() + kFrameHeaderBytes, whole.end()));
  // Copies of a unit share its bytes: sinks hold references, not copies.
  const AccessUnit kept = units[0];
  // Equal pointers, not just equal bytes: the copy must refer to the same message object.
  EXPECT_EQ(kept.message().get(), units[0].message().get());
}

TEST(Rfc4571RecordBuffer, WorkedExampleRecordGivesTheExampleMessage) {
  Rfc4571RecordBuffer buffer;
  auto space = buffer.writable(kExampleRecord.size());
  std::copy(kExampleRecord.begin(), kExampleRecord.end(), space.begin());
  buffer.commit(kExampleRecord.size());

  AccessUnitAssembler assembler;
  // Each span is pushed before the next packet is asked for, and nothing is written to the buffer
  // in between.
  Messages out;
  while (auto p = buffer.next_packet()) push_packet(assembler, *p, out);
  EXPECT_EQ(out, Messages{kExampleMessage});
  EXPECT_FALSE(buffer.has_partial());
}

TEST(Rfc4571RecordBuffer, EmptyRecordIsSkippedAndTheNextReadNormally) {
  const Bytes stream = cat({{0x00, 0x00}, record(pkt(9, false, kSlice)), {0x00, 0x00},
                            kExampleRecord});
  // The stream is 2 + 18 + 2 + 19 = 41 bytes, so a chunk of 1000 delivers it in one read, and it
  // fits the 64 bytes of storage.
  const Fed fed = feed(stream, [] { return std::size_t{1000}; }, 64);
  ASSERT_EQ(fed.packets.size(), 4u);
  // An empty record comes out as a packet of size 0, which is not the same as no packet; a loop
  // that stopped on it would lose the records behind it.
  EXPECT_TRUE(fed.packets[0].empty());
  EXPECT_TRUE(fed.packets[2].empty());
  // The first slice has no marker. It is sent when the example packet arrives with time 3000,
  // which shows that the empty packet between them did not disturb the open unit.
  EXPECT_EQ(run(fed.packets), (Messages{msg(0, 9, {kSlice}), kExampleMessage}));
}

struct PartialCase {
  std::string name;
  Bytes bytes;
  // Records next_packet() hands out before it returns nothing; an empty record counts as one.
  std::size_t complete_records;
  // True as soon as a single byte of a further record is there, even half of its length field.
  bool partial;
};

class RecordBufferPartial : public ::testing::TestWithParam<PartialCase> {};

TEST_P(RecordBufferPartial, ReportsUnfinishedRecord) {
  // Eight bytes hold each case's input, but not the 65535 bytes that the last case's length
  // announces.
  Rfc4571RecordBuffer buffer(8);
  auto space = buffer.writable(GetParam().bytes.size());
  std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), space.begin());
  buffer.commit(GetParam().bytes.size());
  std::size_t records = 0;
  while (buffer.next_packet()) ++records;
  EXPECT_EQ(records, GetParam().complete_records);
  EXPECT_EQ(buffer.has_partial(), GetParam().partial);
}

INSTANTIATE_TEST_SUITE_P(
    Depacketizer, RecordBufferPartial,
    ::testing::Values(PartialCase{"Nothing", {}, 0, false},
                      PartialCase{"HalfALength", {0x00}, 0, true},
                      PartialCase{"LengthOnly", {0x00, 0x03}, 0, true},
                      PartialCase{"LengthAndPartOfBody", {0x00, 0x03, 0xAA, 0xBB}, 0, true},
                      PartialCase{"OneWholeRecord", {0x00, 0x02, 0xAA, 0xBB}, 1, false},
                      PartialCase{"EmptyRecord", {0x00, 0x00}, 1, false},
                      PartialCase{"WholeThenHalfLength", {0x00, 0x01, 0xAA, 0x01}, 1, true},
                      PartialCase{"MaximumLengthNotYetComplete", {0xFF, 0xFF, 0x01}, 0, true}),
    [](const ::testing::TestParamInfo<PartialCase>& info) { return info.param.name; });

TEST(Rfc4571RecordBuffer, WritableIsNeverEmptyEvenWhenStorageIsFull) {
  Rfc4571RecordBuffer buffer(4);
  // First no free space is asked for, then one byte after the first round has filled the whole
  // span it was given. Both must yield at least one byte.
  for (std::size_t min_free : {0u, 1u}) {
    auto space = buffer.writable(min_free);
    ASSERT_GE(space.size(), 1u);
    // The first two bytes, FF FF, announce a record of 65535 bytes.
    std::fill(space.begin(), space.end(), 0xFF);  // a record that never completes
    buffer.commit(space.size());
  }
  EXPECT_TRUE(buffer.has_partial());
}

TEST(Rfc4571RecordBuffer, CommitPastWritableSpanThrows) {
  Rfc4571RecordBuffer buffer(16);
  const auto space = buffer.writable(4);
  // The limit is the size of the span handed out, which may be more than the 4 bytes asked for.
  // The refused commit must leave the buffer usable, so the full size is accepted right after it.
  EXPECT_THROW(buffer.commit(space.size() + 1), std::length_error);
  EXPECT_NO_THROW(buffer.commit(space.size()));
}

TEST(Rfc4571RecordBuffer, StorageNeverShrinksAfterALargeRecord) {
  Rfc4571RecordBuffer buffer(16);
  // The largest record there is: 2 + 65535 = 65537 bytes, far beyond the 16 bytes the buffer
  // starts with.
  const Bytes big = record(Bytes(65535, 0x5A));
  auto space = buffer.writable(big.size());
  std::copy(big.begin(), big.end(), space.begin());
  buffer.commit(big.size());
  // The large record must be taken out first, or next_packet() in the loop would return it instead
  // of a small one.
  ASSERT_TRUE(buffer.next_packet().has_value());
  const std::size_t grown = buffer.capacity();
  EXPECT_GE(grown, big.size());
  for (int i = 0; i < 100; ++i) {
    const Bytes small = record({static_cast<std::uint8_t>(i)});
    space = buffer.writable(1);
    std::copy(small.begin(), small.end(), space.begin());
    buffer.commit(small.size());
    ASSERT_EQ(buffer.next_packet().value().size(), 1u);
    // Equality, so the storage may neither shrink after the large record nor grow for the
    // three-byte ones.
    EXPECT_EQ(buffer.capacity(), grown);
  }
}

// A stream mixing real RTP records with odd lengths (0, 1, 255, 256, the
// maximum), used to compare chunked reading against reading it whole.
struct Stream {
  // The framed stream and the packets it was made from; add() in mixed_stream extends both
  // together, so packets is the expected result of reading bytes.
  Bytes bytes;
  std::vector<Bytes> packets;
};

Stream mixed_stream() {
  Stream s;
  auto add = [&](const Bytes& packet) {
    s.packets.push_back(packet);
    const Bytes r = record(packet);
    s.bytes.insert(s.bytes.end(), r.begin(), r.end());
  };
  // A fixed seed: the standard defines this engine's output, so each run tests the same stream.
  std::mt19937 rng(7);
  for (std::uint32_t frame = 0; frame < 40; ++frame) {
    const std::uint32_t ts = frame * 3000;
    add(pkt(ts, false, kSps));
    add({});
    add(pkt(ts, false, stap({kSps, kPps})));
    // Between 1 and 3000 bytes. The + 1 rules out an empty body; a body of 1 splits into an empty
    // first half and a second half of one byte.
    Bytes body(static_cast<std::size_t>(rng() % 3000) + 1);
    for (auto& b : body) b = static_cast<std::uint8_t>(rng());
    add(pkt(ts, false, fu(kFuStart | 5, slice(body, 0, body.size() / 2))));
    add(pkt(ts, true, fu(kFuEnd | 5, slice(body, body.size() / 2, body.size()))));
  }
  // Lengths where the prefix changes shape: 255 is 00 FF and 256 is 01 00, so swapped or dropped
  // length bytes show up here. The contents are random and need not be valid RTP, since only two
  // readings of the same bytes are compared.
  for (std::size_t len : {1u, 255u, 256u, 65535u, 0u, 12u}) {
    Bytes raw(len);
    for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
    add(raw);
  }
  // Ends on a complete record, so a correct reader has nothing left over.
  add(slice(kExampleRecord, 2, kExampleRecord.size()));
  return s;
}

struct ChunkCase {
  std::string name;
  std::size_t initial_capacity;
  // Called once for each run to make a fresh chunker, so a random one starts from its seed and not
  // where another run stopped.
  std::function<std::function<std::size_t()>()> make_chunker;
};

class RecordBufferChunking : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(RecordBufferChunking, RecordsSplitAnywhereComeOutAsFromTheWholeStream) {
  // Built once and shared by all the chunk cases. Being static, it can be used by the lambda below
  // without a capture.
  static const Stream stream = mixed_stream();
  const Fed whole = feed(stream.bytes, [] { return stream.bytes.size(); }, 64);
  // The whole reading serves as the yardstick for the chunked one, so the test stops here if it is
  // itself wrong.
  ASSERT_EQ(whole.packets, stream.packets);

  const Fed chunked =
      feed(stream.bytes, GetParam().make_chunker(), GetParam().initial_capacity);
  EXPECT_EQ(chunked.packets, whole.packets);
  EXPECT_FALSE(chunked.partial_at_end);
  // Also compares the messages, with a fresh assembler for each side.
  EXPECT_EQ(run(chunked.packets), run(whole.packets));
}

// The outer call fixes the size, the middle one makes a chunker and the inner one returns the size
// for each read.
std::function<std::function<std::size_t()>()> fixed(std::size_t n) {
  return [n] { return [n] { return n; }; };
}

std::function<std::function<std::size_t()>()> random_up_to(unsigned seed, std::size_t max) {
  return [seed, max] {
    // The engine sits behind a shared pointer because std::function copies its target: copies of
    // the chunker then go on with one sequence. It also lets the lambda advance the engine without
    // being mutable.
    auto rng = std::make_shared<std::mt19937>(seed);
    // Starts at 1, as feed() needs progress on each read. The standard leaves the distribution's
    // algorithm open, so the chunk sizes may differ between standard libraries.
    return [rng, max] { return std::uniform_int_distribution<std::size_t>(1, max)(*rng); };
  };
}

// Storage starts between one byte and the default. Even 64 * 1024 = 65536 is one byte short of the
// largest record, 65537 with its length, so that case cannot hold it whole without growing. Chunks
// of up to 70000 bytes can carry more than one complete record, while the smallest split even the
// two length bytes.
INSTANTIATE_TEST_SUITE_P(
    Depacketizer, RecordBufferChunking,
    ::testing::Values(ChunkCase{"OneByteAtATime", 1, fixed(1)},
                      ChunkCase{"TwoBytesAtATime", 4, fixed(2)},
                      ChunkCase{"ThreeBytesAtATime", 64 * 1024, fixed(3)},
                      ChunkCase{"RandomSmallChunksTinyStorage", 1, random_up_to(1, 7)},
                      ChunkCase{"RandomMediumChunks", 256, random_up_to(2, 1500)},
                      ChunkCase{"RandomLargeChunks", 4096, random_up_to(3, 70000)},
                      ChunkCase{"RandomLargeChunksDefaultStorage",
                                Rfc4571RecordBuffer::kDefaultInitialCapacity,
                                random_up_to(4, 200000)}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vistrel::core
