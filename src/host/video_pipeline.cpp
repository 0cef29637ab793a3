/*
 * Passes a stream's calls to each sink in turn; a full page channel costs units, not the stream.
 */
#include "host/video_pipeline.hpp"

namespace vistrel::host {

void UnitFanOut::start() {
  for (const auto& sink : sinks_) sink->start();
}

bool UnitFanOut::push(const core::AccessUnit& unit) {
  bool go_on = true;
  // The call stands left of &&, so an earlier sink's false cannot skip this one.
  for (const auto& sink : sinks_) go_on = sink->push(unit) && go_on;
  return go_on;
}

void UnitFanOut::end() {
  for (const auto& sink : sinks_) sink->end();
}

bool PageSink::push(const core::AccessUnit& unit) {
  if (waiting_for_key_.load() && !unit.key()) {
    left_out_.fetch_add(1);
    return true;
  }
  switch (channel_->offer(unit.message())) {
    case ChannelOffer::queued:
      waiting_for_key_.store(false);
      return true;
    case ChannelOffer::full:
      // A key frame can land here too, and the wait then goes on.
      waiting_for_key_.store(true);
      left_out_.fetch_add(1);
      return true;
    case ChannelOffer::gone:
      break;
  }
  return false;
}

void PageSink::end() {
  // The next stream must not inherit this one's wait.
  waiting_for_key_.store(false);
  app_->emit("video-close", close_payload_);
}

}  // namespace vistrel::host
