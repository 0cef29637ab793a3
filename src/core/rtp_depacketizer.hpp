// H.264 over RTP, framed as RFC 4571 records on a TCP stream, turned into the
// frame messages the page decodes. Pure state machines: the connection thread
// owns the socket and feeds bytes in; nothing here blocks or calls the OS.
//
// Frame message layout:
//   byte 0      flags: kFrameFlagKey when the access unit holds an IDR slice
//               (NAL unit type 5), otherwise 0
//   bytes 1..4  RTP timestamp of the access unit, big-endian
//   bytes 5..   the access unit in Annex B form: every NAL unit preceded by
//               00 00 00 01, in arrival order, NAL bytes unchanged; except
//               that an SPS or PPS arriving after the unit's first slice
//               moves before that slice, or is dropped when the same bytes
//               are already there (GStreamer 1.22's payloader repeats them
//               before every IDR slice, and a decoder that parses the stream
//               takes a slice after them for a new picture)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/access_unit.hpp"

namespace vistrel::core {

// Splits a TCP byte stream into RFC 4571 records (2-byte big-endian length L,
// then L bytes). The caller reads straight into writable(), commits what it
// got, then drains every complete record with next_packet() before reading
// again, so one read serves as many packets as arrived together.
//
// Storage grows on demand and never shrinks; unread bytes are moved to the
// front only when the tail is too short for the next read.
class Rfc4571RecordBuffer {
 public:
  static constexpr std::size_t kDefaultInitialCapacity = 64 * 1024;

  explicit Rfc4571RecordBuffer(std::size_t initial_capacity = kDefaultInitialCapacity);

  // Free space after the buffered bytes, at least max(min_free, 1) bytes
  // long (and usually more: all of the free tail). Invalidates spans handed
  // out by next_packet().
  std::span<std::uint8_t> writable(std::size_t min_free);

  // Marks the first n bytes of the last writable() span as received.
  // Throws std::length_error if n is larger than that span.
  void commit(std::size_t n);

  // The L payload bytes of the next complete record (empty when L == 0), or
  // nothing when no complete record is buffered. The span stays valid until
  // the next writable() call.
  std::optional<std::span<const std::uint8_t>> next_packet();

  // True while bytes of an unfinished record (or of its length) are held.
  bool has_partial() const noexcept { return end_ > begin_; }

  std::size_t capacity() const noexcept { return storage_.size(); }

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last committed byte
};

// The fields of one RTP packet the relays use. nullopt for a packet that is
// not well-formed RTP version 2 with at least one payload byte after its
// CSRCs, header extension and padding.
struct RtpPacket {
  std::uint32_t timestamp = 0;
  bool marker = false;
  std::span<const std::uint8_t> payload;
};
std::optional<RtpPacket> parse_rtp_packet(std::span<const std::uint8_t> packet);

// Collects the NAL units of one connection's RTP packets (RFC 6184: single
// NAL unit packets, STAP-A, FU-A) into frame messages.
//
// A packet that is not well-formed RTP version 2 with at least one payload
// byte (after CSRCs, header extension and padding) is skipped and leaves no
// trace. An access unit is completed, and only then, by
//   - the marker bit (stamped with that packet's timestamp), or
//   - a packet with a different timestamp (stamped with the old one; the new
//     packet's payload then starts the next unit).
// Each payload byte is copied once, into the unit's buffer, which then
// becomes the message itself, shared by whoever takes the unit.
//
// Size cap: a frame message never exceeds max_access_unit_bytes (header
// included). When appending would go past the cap, the unfinished unit is
// thrown away and the rest of that unit's payload is ignored until the unit
// ends (next marker or timestamp change); nothing is emitted for it and the
// following unit is assembled normally. dropped_oversized_units() counts
// such units.
class AccessUnitAssembler {
 public:
  static constexpr std::size_t kDefaultMaxAccessUnitBytes = 16 * 1024 * 1024;

  explicit AccessUnitAssembler(std::size_t max_access_unit_bytes = kDefaultMaxAccessUnitBytes);

  // Processes one RTP packet; appends 0, 1 or 2 completed units to outgoing
  // (2 when a timestamp change and a marker fall on the same packet).
  void push_packet(std::span<const std::uint8_t> packet, std::vector<AccessUnit>& outgoing);

  std::uint64_t dropped_oversized_units() const noexcept { return dropped_oversized_; }

 private:
  void handle_payload(const std::uint8_t* payload, std::size_t n);
  bool make_room(std::size_t extra);
  // Opens a NAL unit of nal_bytes (its start code, and the frame header
  // before the unit's first); notes where the unit's first slice begins.
  bool begin_nal(std::size_t nal_bytes, std::uint8_t nal_type);
  void append_nal(const std::uint8_t* nal, std::size_t size);
  void place_parameter_set(const std::uint8_t* nal, std::size_t size);
  void complete(std::uint32_t timestamp, std::vector<AccessUnit>& outgoing);
  void reset() noexcept;

  std::size_t max_bytes_;
  std::vector<std::uint8_t> unit_;  // empty, or header room + NAL units
  std::uint32_t timestamp_ = 0;
  bool key_ = false;
  bool in_fragment_ = false;
  bool discarding_ = false;  // the current unit went over the cap
  // Where the unit's first slice begins (its start code), once it has one.
  std::optional<std::size_t> first_slice_at_;
  std::size_t next_reserve_;
  std::uint64_t dropped_oversized_ = 0;
};

}  // namespace vistrel::core
