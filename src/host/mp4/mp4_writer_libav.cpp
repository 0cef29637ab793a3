#include "host/mp4_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/h264_units.hpp"
#include "core/uxplay_command.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace vistrel::host {
namespace {

constexpr AVRational kMicros{1, 1000000};
constexpr int kIoBufferBytes = 64 * 1024;
// A fragment ends at every key frame and at the first picture past this
// much time: what a crash can lose at most, about.
constexpr const char* kFragmentMicros = "1000000";
// The sound track: AAC-LC at a rate that keeps music clean.
constexpr std::int64_t kSoundBitRate = 160000;
// Sound that comes later than this after the last (a pause) is preceded
// by silence up to its time; longer pauses than kMaxSilence start the
// track's clock again instead of filling minutes with zeros.
constexpr std::int64_t kSoundGapMicros = 200000;
constexpr std::int64_t kMaxSilenceMicros = 10000000;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The picture size libavcodec's H.264 parser reads from the unit's SPS.
std::optional<std::pair<int, int>> picture_size(std::span<const std::uint8_t> key_unit) {
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  std::optional<std::pair<int, int>> size;
  if (parser && context) {
    // The parser may read a little past the end: it gets a padded copy.
    std::vector<std::uint8_t> padded(key_unit.begin(), key_unit.end());
    padded.resize(key_unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(parser, context, &out, &out_size, padded.data(), static_cast<int>(key_unit.size()),
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // Flushing makes the parser finish the unit it holds.
    av_parser_parse2(parser, context, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (parser->width > 0 && parser->height > 0) size = std::make_pair(parser->width, parser->height);
  }
  av_parser_close(parser);
  avcodec_free_context(&context);
  return size;
}

Failure out_of_memory() { return Failure{"out of memory"}; }
Failure already_over() { return Failure{"the recording is already over"}; }
Failure encoder_failed(int code) { return Failure{"the AAC encoder failed (" + av_error_text(code) + ")"}; }

// The sound track's encoder: PCM in, AAC packets out, each frame of samples
// stamped by its place in the track.
class SoundEncoder {
 public:
  ~SoundEncoder() {
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
  }

  Outcome<> open() {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return Failure{"no AAC encoder"};
    codec_ = avcodec_alloc_context3(aac);
    frame_ = av_frame_alloc();
    if (!codec_ || !frame_) return out_of_memory();
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = core::kSoundRate;
    codec_->bit_rate = kSoundBitRate;
    codec_->time_base = AVRational{1, core::kSoundRate};
    av_channel_layout_default(&codec_->ch_layout, core::kSoundChannels);
    // The MP4 header carries the decoder's set-up, not every packet.
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int code = avcodec_open2(codec_, aac, nullptr); code < 0) {
      return Failure{"the AAC encoder refused (" + av_error_text(code) + ")"};
    }
    frame_->format = codec_->sample_fmt;
    frame_->nb_samples = codec_->frame_size;
    frame_->sample_rate = codec_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0) {
      return out_of_memory();
    }
    for (auto& channel : pending_) channel.reserve(static_cast<std::size_t>(codec_->frame_size) * 4);
    return {};
  }

  const AVCodecContext* context() const { return codec_; }

  // Queues big-endian 16-bit frames arriving `micros` after the file's
  // start; `emit` gets every AAC packet that is ready.
  template <typename Emit>
  Outcome<> add(std::span<const std::uint8_t> samples, std::int64_t micros, Emit&& emit) {
    constexpr std::size_t frame_bytes = 2 * core::kSoundChannels;
    const auto frames = static_cast<std::int64_t>(samples.size() / frame_bytes);
    // The chunk's first sample came `frames` before its arrival.
    std::int64_t at = av_rescale(micros, core::kSoundRate, 1000000) - frames;
    std::int64_t skip = 0;
    if (!next_) {
      // The track starts with the file: the encoder's priming, then silence
      // up to the first sound (a fragmented MP4 has no other way to start a
      // track later). Sound from before the file is left out.
      next_ = codec_->initial_padding;
      skip = std::clamp<std::int64_t>(*next_ - at, 0, frames);
      const std::int64_t lead = std::min(at - *next_, to_samples(kMaxSilenceMicros));
      for (auto& channel : pending_) channel.insert(channel.end(), static_cast<std::size_t>(std::max<std::int64_t>(lead, 0)), 0.0f);
    } else if (const std::int64_t gap = at - *next_ - queued(); gap > to_samples(kSoundGapMicros)) {
      if (gap <= to_samples(kMaxSilenceMicros)) {
        for (auto& channel : pending_) channel.insert(channel.end(), static_cast<std::size_t>(gap), 0.0f);
      }
      // Past that the track just goes on: its clock stays the samples written.
    }
    for (std::int64_t i = skip; i < frames; ++i) {
      const std::uint8_t* frame = samples.data() + i * static_cast<std::int64_t>(frame_bytes);
      for (int c = 0; c < core::kSoundChannels; ++c) {
        const auto value = static_cast<std::int16_t>((frame[2 * c] << 8) | frame[2 * c + 1]);
        pending_[static_cast<std::size_t>(c)].push_back(static_cast<float>(value) / 32768.0f);
      }
    }
    while (queued() >= codec_->frame_size) {
      if (auto encoded = encode(codec_->frame_size, emit); !encoded) return encoded;
    }
    return {};
  }

  // Encodes what is left and drains the encoder.
  template <typename Emit>
  Outcome<> finish(Emit&& emit) {
    if (!next_) return {};
    while (queued() > 0) {
      if (auto encoded = encode(std::min<std::int64_t>(queued(), codec_->frame_size), emit); !encoded) return encoded;
    }
    return send(nullptr, emit);
  }

 private:
  static std::int64_t to_samples(std::int64_t micros) { return av_rescale(micros, core::kSoundRate, 1000000); }
  std::int64_t queued() const { return static_cast<std::int64_t>(pending_[0].size()); }

  template <typename Emit>
  Outcome<> encode(std::int64_t count, Emit&& emit) {
    if (int code = av_frame_make_writable(frame_); code < 0) return Failure{av_error_text(code)};
    // Only the last frame may be short; the encoder pads it.
    frame_->nb_samples = static_cast<int>(count);
    for (int c = 0; c < core::kSoundChannels; ++c) {
      auto& channel = pending_[static_cast<std::size_t>(c)];
      std::memcpy(frame_->extended_data[c], channel.data(), static_cast<std::size_t>(count) * sizeof(float));
      channel.erase(channel.begin(), channel.begin() + count);
    }
    frame_->pts = *next_;
    *next_ += count;
    return send(frame_, emit);
  }

  template <typename Emit>
  Outcome<> send(AVFrame* frame, Emit&& emit) {
    if (int code = avcodec_send_frame(codec_, frame); code < 0) return encoder_failed(code);
    AVPacket* packet = av_packet_alloc();
    if (!packet) return out_of_memory();
    Outcome<> sent;
    for (;;) {
      int code = avcodec_receive_packet(codec_, packet);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
      if (code < 0) {
        sent = encoder_failed(code);
        break;
      }
      sent = emit(packet);
      av_packet_unref(packet);
      if (!sent) break;
    }
    av_packet_free(&packet);
    return sent;
  }

  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::array<std::vector<float>, core::kSoundChannels> pending_;
  // The track position of the first pending sample; unset before the first sound.
  std::optional<std::int64_t> next_;
};

class LibavMp4Writer final : public Mp4Writer {
 public:
  explicit LibavMp4Writer(platform::OutputFile file) : file_(std::move(file)) {}

  ~LibavMp4Writer() override { release(); }

  Outcome<> open(std::span<const std::uint8_t> key_unit, bool with_sound) {
    // FFmpeg's notes would go to the host's standard error; what fails is
    // told by the return codes.
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::uint8_t> parameter_sets = core::annexb_parameter_sets(key_unit);
    if (parameter_sets.empty()) return Failure{"the first picture carries no SPS and PPS"};
    auto size = picture_size(key_unit);
    if (!size) return Failure{"the first picture's size could not be read"};

    if (int code = avformat_alloc_output_context2(&context_, nullptr, "mp4", nullptr); code < 0) {
      return Failure{"no MP4 muxer (" + av_error_text(code) + ")"};
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    io_ = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &LibavMp4Writer::write_packet, nullptr)
                 : nullptr;
    if (!io_) {
      av_free(buffer);
      return out_of_memory();
    }
    context_->pb = io_;
    context_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;

    stream_ = avformat_new_stream(context_, nullptr);
    if (!stream_) return out_of_memory();
    stream_->time_base = AVRational{1, 90000};
    AVCodecParameters* parameters = stream_->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = size->first;
    parameters->height = size->second;
    // Annex B parameter sets: the muxer writes them as the file's avcC and
    // turns every unit into length-prefixed NAL units.
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) return out_of_memory();
    std::memcpy(parameters->extradata, parameter_sets.data(), parameter_sets.size());
    parameters->extradata_size = static_cast<int>(parameter_sets.size());

    if (with_sound) {
      sound_ = std::make_unique<SoundEncoder>();
      if (auto opened = sound_->open(); !opened) return opened;
      sound_stream_ = avformat_new_stream(context_, nullptr);
      if (!sound_stream_) return out_of_memory();
      sound_stream_->time_base = sound_->context()->time_base;
      if (int code = avcodec_parameters_from_context(sound_stream_->codecpar, sound_->context()); code < 0) {
        return Failure{av_error_text(code)};
      }
    }

    // Every track starts at the file's zero; the muxer's default would move
    // all of them by the first packet written, which may be the sound's.
    context_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentMicros, 0);
    int code = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (code < 0) return failure_of(code);
    header_written_ = true;
    return {};
  }

  Outcome<> write_video(std::span<const std::uint8_t> unit, bool key, std::int64_t micros) override {
    if (!header_written_) return already_over();
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(unit.size())) < 0) {
      av_packet_free(&packet);
      return out_of_memory();
    }
    std::memcpy(packet->data, unit.data(), unit.size());
    // Timed by arrival; the muxer wants each picture strictly after the last.
    std::int64_t stamp = av_rescale_q(micros, kMicros, stream_->time_base);
    if (held_ && stamp <= held_->dts) stamp = held_->dts + 1;
    packet->pts = packet->dts = stamp;
    packet->stream_index = stream_->index;
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    // Each picture waits for the next, which tells how long it stays: a
    // fragment's pictures lie back to back in the file, so a screen that
    // stood still (while the sound went on) keeps its length only so.
    Outcome<> written;
    if (held_) written = write_held(stamp - held_->dts);
    held_ = packet;
    return written;
  }

  // Writes the picture that waits for its length, `duration` ticks. Not held
  // for interleaving: a fragment is on disk once it ends, whatever the sound does.
  Outcome<> write_held(std::int64_t duration) {
    AVPacket* packet = held_;
    held_ = nullptr;
    packet->duration = duration;
    last_duration_ = duration;
    int code = av_write_frame(context_, packet);
    av_packet_free(&packet);
    if (code < 0) return failure_of(code);
    return {};
  }

  Outcome<> write_sound(std::span<const std::uint8_t> samples, std::int64_t micros) override {
    if (!header_written_) return already_over();
    if (!sound_) return Failure{"this recording has no sound track"};
    return sound_->add(samples, micros, [this](AVPacket* packet) { return write_sound_packet(packet); });
  }

  Outcome<> finish() override {
    // The first failure is the one told.
    Outcome<> finished;
    // The last picture stays as long as the one before it did.
    if (header_written_ && held_) finished = write_held(last_duration_);
    if (header_written_ && sound_) {
      auto drained = sound_->finish([this](AVPacket* packet) { return write_sound_packet(packet); });
      if (finished) finished = std::move(drained);
    }
    if (header_written_) {
      int code = av_write_trailer(context_);
      header_written_ = false;
      if (code < 0 && finished) finished = failure_of(code);
      if (io_) avio_flush(io_);
      if (finished && write_error_) finished = *write_error_;
    }
    release();
    return finished;
  }

 private:
  // FFmpeg 7 made the buffer const.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  static int write_packet(void* opaque, const std::uint8_t* data, int size) {
#else
  static int write_packet(void* opaque, std::uint8_t* data, int size) {
#endif
    auto* self = static_cast<LibavMp4Writer*>(opaque);
    if (self->write_error_) return AVERROR(EIO);
    auto written = self->file_.write_all(std::span<const std::uint8_t>(data, static_cast<std::size_t>(size)));
    if (!written) {
      self->write_error_ = written.failure();
      return AVERROR(EIO);
    }
    return size;
  }

  Outcome<> write_sound_packet(AVPacket* packet) {
    av_packet_rescale_ts(packet, sound_->context()->time_base, sound_stream_->time_base);
    packet->stream_index = sound_stream_->index;
    if (int code = av_write_frame(context_, packet); code < 0) return failure_of(code);
    return {};
  }

  // A failed write is told by the disk's own words rather than FFmpeg's.
  Failure failure_of(int code) const { return write_error_ ? *write_error_ : Failure{av_error_text(code)}; }

  void release() {
    av_packet_free(&held_);
    if (context_) {
      context_->pb = nullptr;
      avformat_free_context(context_);
      context_ = nullptr;
    }
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    file_.close();
  }

  platform::OutputFile file_;
  AVFormatContext* context_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVStream* stream_ = nullptr;
  std::unique_ptr<SoundEncoder> sound_;
  AVStream* sound_stream_ = nullptr;
  bool header_written_ = false;
  AVPacket* held_ = nullptr;  // the last picture, until the next tells its length
  std::int64_t last_duration_ = 90000 / 30;
  std::optional<Failure> write_error_;
};

}  // namespace

bool mp4_writer_available() { return true; }

Outcome<std::unique_ptr<Mp4Writer>> open_mp4_writer(platform::OutputFile file, std::span<const std::uint8_t> key_unit,
                                                    bool with_sound) {
  auto writer = std::make_unique<LibavMp4Writer>(std::move(file));
  if (auto opened = writer->open(key_unit, with_sound); !opened) return std::move(opened).failure();
  return std::unique_ptr<Mp4Writer>(std::move(writer));
}

}  // namespace vistrel::host
