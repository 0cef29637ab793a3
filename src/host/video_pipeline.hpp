// A receiver run's video path past the relay: the relay assembles each
// access unit once and hands it to the run's sinks (the page's channel, the
// recorder), which all hold the same bytes. The sinks are wired once, when
// the run starts (see Receiver), and live as long as the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/access_unit.hpp"
#include "host/app_handle.hpp"

namespace vistrel::host {

// Whatever takes a run's units. Called on the relay's connection thread, one
// stream at a time: start, the stream's units in order, end.
class UnitSink {
 public:
  virtual ~UnitSink() = default;
  // A phone's stream begins (UxPlay connected to the video port).
  virtual void start() {}
  // One unit; false: this sink's reader has gone, and the stream should end.
  virtual bool push(const core::AccessUnit& unit) = 0;
  // The stream has ended: the phone's session is over.
  virtual void end() {}
};
using UnitSinkPtr = std::shared_ptr<UnitSink>;

// The run's sinks, fed together: each unit reaches every sink, in the order
// they were wired.
class UnitFanOut {
 public:
  explicit UnitFanOut(std::vector<UnitSinkPtr> sinks) : sinks_(std::move(sinks)) {}
  void start();
  // false when a sink asks the stream to end (after every sink had the unit).
  bool push(const core::AccessUnit& unit);
  void end();

 private:
  std::vector<UnitSinkPtr> sinks_;
};
using UnitFanOutPtr = std::shared_ptr<UnitFanOut>;

// The page's sink: units onto the page's frame channel, which writes them on
// the bridge's network thread, so the relay never waits for the page. A page
// that falls so far behind that its channel is full loses units up to the
// next key frame it has room for (its decoder needs one to go on). The end
// of a stream tells the page ("video-close", with `close_payload`: null, or
// the receiver's number when several run).
class PageSink final : public UnitSink {
 public:
  PageSink(AppHandlePtr app, FrameChannelPtr channel, std::string close_payload = "null")
      : app_(std::move(app)), channel_(std::move(channel)), close_payload_(std::move(close_payload)) {}
  bool push(const core::AccessUnit& unit) override;
  void end() override;
  // Units left out because the page was behind (for the counters and tests).
  std::uint64_t units_left_out() const { return left_out_.load(); }

 private:
  AppHandlePtr app_;
  FrameChannelPtr channel_;
  std::string close_payload_;
  // Atomic: a reconnection's stream may overlap the end of the one before.
  std::atomic<bool> waiting_for_key_{false};
  std::atomic<std::uint64_t> left_out_{0};
};

}  // namespace vistrel::host
