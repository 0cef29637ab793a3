// The H.264 a phone sends, made by GStreamer's test pattern and put into RTP
// as UxPlay's payloading chain does: the arguments of gst-launch-1.0 up to
// the payloader, for the stand-in UxPlay and the relay tests to add their
// framing and sink to.
#pragma once

#include <string>
#include <vector>

namespace vistrel::host::testing {

// `frames` pictures (0: until stopped) of width x height at `fps`, 8-bit
// 4:2:0 as a phone's encoder sends it (left to choose, x264enc takes
// videotestsrc's first offer, 10-bit 4:4:4), one slice per picture as the
// phone sends it, hence one x264 thread (with several slices the payloader
// puts the parameter sets in front of every IDR slice, inside the picture,
// and decoders then count extra frames); RTP packets of at most `mtu` bytes.
inline std::vector<std::string> test_pattern_rtp(long long frames, long long width, long long height, long long fps,
                                                 const std::string& mtu) {
  return {"videotestsrc",
          "is-live=true",
          "num-buffers=" + std::to_string(frames),
          "!",
          "video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
              ",framerate=" + std::to_string(fps) + "/1",
          "!",
          "x264enc",
          "tune=zerolatency",
          "key-int-max=30",
          "threads=1",
          "!",
          "h264parse",
          "!",
          "rtph264pay",
          "config-interval=-1",
          "mtu=" + mtu};
}

}  // namespace vistrel::host::testing
