// libFuzzer entry for the depacketizer. The input is a TCP byte stream of
// RFC 4571 records (the seeds in corpus/ are such streams).
//
// Checked on every input:
//   - reading the stream in arbitrary chunks yields the same packets as
//     splitting it in one go, and nothing but a trailing partial record is left;
//   - each packet is handed to the assembler in an allocation of its exact
//     size, so any read past its end trips AddressSanitizer;
//   - every frame message is well formed (flags 0/1, first start code in place,
//     within the cap) and no packet yields more than two;
//   - a small-cap assembler emits exactly the messages of an uncapped one that
//     fit under the cap, and drops one unit per oversized message (plus at
//     most one unfinished unit at the end of the stream).
#include "core/rtp_depacketizer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using vistrel::core::AccessUnit;
using vistrel::core::AccessUnitAssembler;
using vistrel::core::kFrameHeaderBytes;
using vistrel::core::Rfc4571RecordBuffer;
using Bytes = std::vector<std::uint8_t>;

void check(bool ok) {
  if (!ok) std::abort();
}

// Records split directly out of the whole stream; the trailing partial
// record, if any, is reported through partial.
std::vector<Bytes> split_whole(const std::uint8_t* data, std::size_t size, bool& partial) {
  std::vector<Bytes> out;
  std::size_t pos = 0;
  while (size - pos >= 2) {
    const std::size_t length = (std::size_t{data[pos]} << 8) | data[pos + 1];
    if (size - pos - 2 < length) break;
    out.emplace_back(data + pos + 2, data + pos + 2 + length);
    pos += 2 + length;
  }
  partial = pos < size;
  return out;
}

std::vector<Bytes> split_chunked(const std::uint8_t* data, std::size_t size, bool& partial) {
  // Chunk sizes from a generator seeded by the input, so a crash reproduces.
  std::uint64_t state = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 0x100000001b3ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };

  Rfc4571RecordBuffer buffer(1 + next() % 64);
  std::vector<Bytes> out;
  std::size_t pos = 0;
  std::size_t capacity = buffer.capacity();
  while (pos < size) {
    // Mostly small reads, now and then a large one.
    const std::size_t limit = (next() % 8 == 0) ? 70000 : 16;
    std::size_t chunk = 1 + next() % limit;
    if (chunk > size - pos) chunk = size - pos;
    auto space = buffer.writable(chunk);
    check(space.size() >= chunk);
    check(buffer.capacity() >= capacity);
    capacity = buffer.capacity();
    for (std::size_t i = 0; i < chunk; ++i) space[i] = data[pos + i];
    buffer.commit(chunk);
    pos += chunk;
    while (auto packet = buffer.next_packet()) out.emplace_back(packet->begin(), packet->end());
  }
  partial = buffer.has_partial();
  return out;
}

void check_message(const Bytes& m, std::size_t cap) {
  check(m.size() >= kFrameHeaderBytes + 5);  // header, start code, one NAL byte
  check(m.size() <= cap);
  check(m[0] == 0 || m[0] == vistrel::core::kFrameFlagKey);
  check(m[5] == 0 && m[6] == 0 && m[7] == 0 && m[8] == 1);
}

std::vector<Bytes> assemble(AccessUnitAssembler& assembler, const std::vector<Bytes>& packets,
                            std::size_t cap) {
  std::vector<Bytes> out;
  for (const auto& p : packets) {
    const Bytes exact(p.begin(), p.end());  // exact-size allocation for ASan
    const std::size_t before = out.size();
    std::vector<AccessUnit> units;
    assembler.push_packet(std::span<const std::uint8_t>(exact.data(), exact.size()), units);
    for (const auto& unit : units) out.emplace_back(unit.bytes().begin(), unit.bytes().end());
    check(out.size() - before <= 2);
    for (std::size_t i = before; i < out.size(); ++i) check_message(out[i], cap);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool whole_partial = false;
  bool chunked_partial = false;
  const auto packets = split_whole(data, size, whole_partial);
  check(split_chunked(data, size, chunked_partial) == packets);
  check(chunked_partial == whole_partial);

  AccessUnitAssembler uncapped;
  const auto all = assemble(uncapped, packets, AccessUnitAssembler::kDefaultMaxAccessUnitBytes);
  check(uncapped.dropped_oversized_units() == 0);

  for (std::size_t cap : {std::size_t{0}, std::size_t{12}, std::size_t{48}, std::size_t{700}}) {
    AccessUnitAssembler capped(cap);
    const auto kept = assemble(capped, packets, cap);
    std::vector<Bytes> expected;
    std::uint64_t oversized = 0;
    for (const auto& m : all) {
      if (m.size() <= cap) {
        expected.push_back(m);
      } else {
        ++oversized;
      }
    }
    check(kept == expected);
    check(capped.dropped_oversized_units() >= oversized);
    check(capped.dropped_oversized_units() <= oversized + 1);
  }
  return 0;
}
