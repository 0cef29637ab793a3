// The MP4 writer of a build without libavformat (the Windows build for now):
// recording is offered nowhere and refused if asked for.
#include "host/mp4_writer.hpp"

namespace vistrel::host {

bool mp4_writer_available() { return false; }

Outcome<std::unique_ptr<Mp4Writer>> open_mp4_writer(platform::OutputFile, std::span<const std::uint8_t>, bool) {
  return Failure{"this build of Vistrel cannot record"};
}

}  // namespace vistrel::host
