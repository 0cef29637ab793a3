#include "core/rtp_depacketizer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vistrel::core {

namespace {

constexpr std::size_t kRtpFixedHeader = 12;
constexpr std::size_t kStartCodeBytes = 4;
// Header room followed by the first start code, written in one go.
constexpr std::uint8_t kHeaderAndStartCode[kFrameHeaderBytes + kStartCodeBytes] = {0, 0, 0, 0, 0,
                                                                                  0, 0, 0, 1};
constexpr const std::uint8_t* kStartCode = kHeaderAndStartCode + kFrameHeaderBytes;

// Floor for the next unit's reservation, so small units don't start from zero.
// Small enough that small frames come from the allocator's per-thread cache;
// a unit that outgrows its reserve grows by doubling.
constexpr std::size_t kMinReserve = 1024;

constexpr std::uint8_t kNalSlice = 1;
constexpr std::uint8_t kNalIdr = 5;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;
constexpr std::uint8_t kNalStapA = 24;
constexpr std::uint8_t kNalFuA = 28;

std::uint16_t read_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

// ---- Rfc4571RecordBuffer ----------------------------------------------------

Rfc4571RecordBuffer::Rfc4571RecordBuffer(std::size_t initial_capacity)
    : storage_(std::max<std::size_t>(initial_capacity, 1)) {}

std::span<std::uint8_t> Rfc4571RecordBuffer::writable(std::size_t min_free) {
  // An empty span would read as end of stream to the caller.
  min_free = std::max<std::size_t>(min_free, 1);
  if (storage_.size() - end_ < min_free) {
    if (begin_ > 0) {
      std::memmove(storage_.data(), storage_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (storage_.size() - end_ < min_free) {
      storage_.resize(std::max(storage_.size() * 2, end_ + min_free));
    }
  }
  return {storage_.data() + end_, storage_.size() - end_};
}

void Rfc4571RecordBuffer::commit(std::size_t n) {
  if (n > storage_.size() - end_) {
    throw std::length_error("Rfc4571RecordBuffer::commit past the writable span");
  }
  end_ += n;
}

std::optional<std::span<const std::uint8_t>> Rfc4571RecordBuffer::next_packet() {
  const std::size_t available = end_ - begin_;
  if (available < 2) return std::nullopt;
  const std::size_t length = read_be16(storage_.data() + begin_);
  if (available - 2 < length) return std::nullopt;
  std::span<const std::uint8_t> packet{storage_.data() + begin_ + 2, length};
  begin_ += 2 + length;
  // Fully drained: restart at the front for free, so compaction is rare.
  // The packet's bytes are untouched until the next writable().
  if (begin_ == end_) begin_ = end_ = 0;
  return packet;
}

// ---- RTP packets ---------------------------------------------------------------

std::optional<RtpPacket> parse_rtp_packet(std::span<const std::uint8_t> packet) {
  const std::size_t length = packet.size();
  const std::uint8_t* p = packet.data();
  if (length < kRtpFixedHeader || (p[0] & 0xC0) != 0x80) return std::nullopt;

  std::size_t header = kRtpFixedHeader + 4 * std::size_t{p[0] & 0x0Fu};
  if (p[0] & 0x10) {
    if (header + 4 > length) return std::nullopt;
    header += 4 + 4 * std::size_t{read_be16(p + header + 2)};
  }
  std::size_t payload_end = length;
  if (p[0] & 0x20) {
    const std::size_t padding = p[length - 1];
    if (padding > length) return std::nullopt;
    payload_end = length - padding;
  }
  // header may lie past the packet's end here (long CSRC list or extension).
  if (payload_end <= header) return std::nullopt;
  return RtpPacket{read_be32(p + 4), (p[1] & 0x80) != 0, packet.subspan(header, payload_end - header)};
}

// ---- AccessUnitAssembler ------------------------------------------------------

AccessUnitAssembler::AccessUnitAssembler(std::size_t max_access_unit_bytes)
    : max_bytes_(max_access_unit_bytes),
      next_reserve_(std::min(kMinReserve, max_access_unit_bytes)) {}

void AccessUnitAssembler::push_packet(std::span<const std::uint8_t> packet,
                                      std::vector<AccessUnit>& outgoing) {
  const auto rtp = parse_rtp_packet(packet);
  if (!rtp) return;
  const std::uint32_t timestamp = rtp->timestamp;
  const bool marker = rtp->marker;

  if (timestamp != timestamp_) {
    if (!unit_.empty()) complete(timestamp_, outgoing);
    discarding_ = false;  // the oversized unit, if any, has ended
  }
  timestamp_ = timestamp;

  if (!discarding_) handle_payload(rtp->payload.data(), rtp->payload.size());

  if (marker) {
    if (!unit_.empty()) complete(timestamp, outgoing);
    reset();
    discarding_ = false;
  }
}

void AccessUnitAssembler::handle_payload(const std::uint8_t* payload, std::size_t n) {
  const std::uint8_t type = payload[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    append_nal(payload, n);
    if (type == kNalIdr && !discarding_) key_ = true;
    return;
  }
  if (type == kNalStapA) {
    if (n < 4) return;
    std::size_t pos = 1;  // past the STAP-A header
    while (n - pos > 2) {
      const std::size_t size = read_be16(payload + pos);
      if (size == 0 || n - pos < size + 2) break;
      const std::uint8_t* nal = payload + pos + 2;
      append_nal(nal, size);
      if (discarding_) return;
      if ((nal[0] & 0x1F) == kNalIdr) key_ = true;
      pos += 2 + size;
    }
    return;
  }
  if (type == kNalFuA) {
    if (n < 3) return;
    const std::uint8_t indicator = payload[0];
    const std::uint8_t fu_header = payload[1];
    const std::uint8_t* body = payload + 2;
    const std::size_t body_size = n - 2;
    if (fu_header & 0x80) {
      // A new start while still in a fragment leaves the earlier NAL as it is.
      if (begin_nal(1 + body_size, fu_header & 0x1F)) {
        unit_.push_back(static_cast<std::uint8_t>((indicator & 0xE0) | (fu_header & 0x1F)));
        unit_.insert(unit_.end(), body, body + body_size);
        in_fragment_ = true;
        if ((fu_header & 0x1F) == kNalIdr) key_ = true;
      }
    } else if (in_fragment_) {
      if (make_room(body_size)) unit_.insert(unit_.end(), body, body + body_size);
    }
    // A middle or end without a start is dropped.
    if (fu_header & 0x40) in_fragment_ = false;
  }
  // Other types (0, 25..27, 29..31) carry nothing we assemble.
}

// False when the unit would exceed the cap; the unit is then dropped and the
// assembler discards until the unit ends.
bool AccessUnitAssembler::make_room(std::size_t extra) {
  const std::size_t current = unit_.empty() ? kFrameHeaderBytes : unit_.size();
  if (current <= max_bytes_ && extra <= max_bytes_ - current) return true;
  reset();
  discarding_ = true;
  ++dropped_oversized_;
  return false;
}

bool AccessUnitAssembler::begin_nal(std::size_t nal_bytes, std::uint8_t nal_type) {
  if (!make_room(kStartCodeBytes + nal_bytes)) return false;
  if (unit_.empty()) {
    if (unit_.capacity() == 0) unit_.reserve(next_reserve_);
    unit_.insert(unit_.end(), std::begin(kHeaderAndStartCode), std::end(kHeaderAndStartCode));
  } else {
    unit_.insert(unit_.end(), kStartCode, kStartCode + kStartCodeBytes);
  }
  if (!first_slice_at_ && (nal_type == kNalSlice || nal_type == kNalIdr)) {
    first_slice_at_ = unit_.size() - kStartCodeBytes;
  }
  return true;
}

void AccessUnitAssembler::append_nal(const std::uint8_t* nal, std::size_t size) {
  const std::uint8_t type = nal[0] & 0x1F;
  if (first_slice_at_ && (type == kNalSps || type == kNalPps)) {
    place_parameter_set(nal, size);
    return;
  }
  if (begin_nal(size, type)) unit_.insert(unit_.end(), nal, nal + size);
}

// A parameter set after the unit's first slice: dropped when the same bytes
// are already before it, else moved there, after the ones already there.
void AccessUnitAssembler::place_parameter_set(const std::uint8_t* nal, std::size_t size) {
  const std::size_t slice_at = *first_slice_at_;
  const std::uint8_t* begin = unit_.data() + kFrameHeaderBytes;
  const std::uint8_t* end = unit_.data() + slice_at;
  // The NAL units before the slice, each after its own start code: emulation
  // prevention keeps 00 00 01 out of NAL bytes, so a start code marks a boundary.
  const std::uint8_t* at = begin;
  while (at < end) {
    const std::uint8_t* body = at + kStartCodeBytes;
    const std::uint8_t* next = std::search(body, end, kStartCode, kStartCode + kStartCodeBytes);
    if (static_cast<std::size_t>(next - body) == size && std::equal(body, next, nal)) return;
    at = next;
  }
  if (!make_room(kStartCodeBytes + size)) return;
  // One opening for start code and set together: the slices after it move once.
  auto gap = unit_.insert(unit_.begin() + static_cast<std::ptrdiff_t>(slice_at), kStartCodeBytes + size, 0);
  std::copy(nal, nal + size, std::copy(kStartCode, kStartCode + kStartCodeBytes, gap));
  *first_slice_at_ += kStartCodeBytes + size;
}

void AccessUnitAssembler::complete(std::uint32_t timestamp, std::vector<AccessUnit>& outgoing) {
  unit_[0] = key_ ? kFrameFlagKey : 0;
  unit_[1] = static_cast<std::uint8_t>(timestamp >> 24);
  unit_[2] = static_cast<std::uint8_t>(timestamp >> 16);
  unit_[3] = static_cast<std::uint8_t>(timestamp >> 8);
  unit_[4] = static_cast<std::uint8_t>(timestamp);
  // Room for the next unit: about this one's size, so a stream of similar
  // frames needs no regrowth; the reservation itself happens on first use.
  const std::size_t size = unit_.size();
  next_reserve_ = std::min(std::max(kMinReserve, size + size / 4), max_bytes_);
  outgoing.emplace_back(std::move(unit_));
  unit_ = {};
  key_ = false;
  in_fragment_ = false;
  first_slice_at_.reset();
}

void AccessUnitAssembler::reset() noexcept {
  unit_.clear();
  key_ = false;
  in_fragment_ = false;
  first_slice_at_.reset();
}

}  // namespace vistrel::core
