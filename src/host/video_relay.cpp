#include "host/video_relay.hpp"

#include <vector>

#include "core/rtp_depacketizer.hpp"

namespace vistrel::host {
namespace {

// Reads as much as the socket has, then hands on every complete record, so
// a burst of small packets costs one read instead of two per packet.
constexpr std::size_t kMinReadSpace = 64 * 1024;

void relay_connection(RelayRunPtr run, platform::Socket connection, UnitFanOutPtr sinks) {
  if (!run->track(connection)) return;  // closed unread
  sinks->start();
  core::Rfc4571RecordBuffer records;
  core::AccessUnitAssembler assembler;
  std::vector<core::AccessUnit> completed;
  bool going_on = true;
  while (going_on) {
    auto read = connection.read_some(records.writable(kMinReadSpace));
    if (!read.ok() || read.value() == 0) break;
    records.commit(read.value());
    while (going_on) {
      auto packet = records.next_packet();
      if (!packet) break;
      assembler.push_packet(*packet, completed);
      for (const auto& unit : completed) {
        if (!sinks->push(unit)) {
          going_on = false;
          break;
        }
      }
      completed.clear();
    }
  }
  run->untrack(connection);
  connection.close();
  sinks->end();
}

}  // namespace

void start_video_relay(platform::Socket listener, RelayRunPtr run, UnitFanOutPtr sinks) {
  start_relay_listener(std::move(listener), run, [run, sinks = std::move(sinks)](platform::Socket connection) {
    relay_connection(run, std::move(connection), sinks);
  });
}

}  // namespace vistrel::host
