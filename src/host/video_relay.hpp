// The video relay: accepts UxPlay's RTP-over-TCP connections on the video
// port, assembles each H.264 access unit once and hands it to the run's
// sinks (see video_pipeline.hpp): start when a connection begins, every
// unit, end when it ends. Only UxPlay may feed it: a connection whose other
// end no process of UxPlay's holds is closed unread, and no sink hears of it.
#pragma once

#include "host/relay_run.hpp"
#include "host/video_pipeline.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// Starts the relay on `listener` (see start_relay_listener). A connection's
// stream ends when UxPlay closes it, when the run ends, or when a sink asks
// (the page has gone). Throws std::system_error if no thread can start.
void start_video_relay(platform::Socket listener, RelayRunPtr run, UnitFanOutPtr sinks);

}  // namespace vistrel::host
