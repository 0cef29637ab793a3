// Writing H.264 access units into an MP4 file as they are, without decoding
// or encoding them, through libavformat's MP4 muxer. The file is fragmented:
// each fragment (a key frame, or about a second of pictures) is complete on
// disk once written, so a killed process or a power cut leaves a file that
// plays up to its last fragment. The phone's sound, where there is any, is
// encoded as AAC into a second track (the one encoding: the sound comes as
// PCM). libavformat's headers stay in the .cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/platform.hpp"

namespace vistrel::host {

class Mp4Writer {
 public:
  virtual ~Mp4Writer() = default;
  // One access unit in Annex B form, `micros` after the file's first one.
  // A failure (its reason) ends the file.
  virtual Outcome<> write_video(std::span<const std::uint8_t> unit, bool key, std::int64_t micros) = 0;
  // Sound as it arrived `micros` after the file's first picture: interleaved
  // big-endian 16-bit samples at core::kSoundRate, core::kSoundChannels.
  // Sound before the first picture is left out, and a pause in it becomes
  // silence, so the track runs beside the pictures. Refused in a file
  // opened without sound.
  virtual Outcome<> write_sound(std::span<const std::uint8_t> samples, std::int64_t micros) = 0;
  // Writes what is still buffered and closes the file.
  virtual Outcome<> finish() = 0;
};

// False in a build without a muxer (then open_mp4_writer always refuses).
bool mp4_writer_available();

// Starts the MP4 in `file`, taking the picture size and the parameter sets
// from `key_unit` (Annex B, holding an SPS, a PPS and an IDR slice), with a
// sound track when `with_sound`. Fails when the unit, the encoder or the
// muxer refused.
Outcome<std::unique_ptr<Mp4Writer>> open_mp4_writer(platform::OutputFile file, std::span<const std::uint8_t> key_unit,
                                                    bool with_sound = false);

}  // namespace vistrel::host
