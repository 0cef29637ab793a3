#include "host/mp4_writer.hpp"

#include <algorithm>
#include <cstring>

#include "core/h264_units.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace vistrel::host {
namespace {

constexpr AVRational kMicros{1, 1000000};
constexpr int kIoBufferBytes = 64 * 1024;
// A fragment ends at every key frame and at the first picture past this
// much time: what a crash can lose at most, about.
constexpr const char* kFragmentMicros = "1000000";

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

class LibavMp4Writer final : public Mp4Writer {
 public:
  explicit LibavMp4Writer(platform::OutputFile file) : file_(std::move(file)) {}

  ~LibavMp4Writer() override { release(); }

  std::optional<std::string> open(std::span<const std::uint8_t> key_unit) {
    // FFmpeg's notes would go to the host's standard error; what fails is
    // told by the return codes.
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::uint8_t> parameter_sets = core::annexb_parameter_sets(key_unit);
    if (parameter_sets.empty()) return "the first picture carries no SPS and PPS";
    auto size = picture_size(key_unit);
    if (!size) return "the first picture's size could not be read";

    if (int code = avformat_alloc_output_context2(&context_, nullptr, "mp4", nullptr); code < 0) {
      return "no MP4 muxer (" + av_error_text(code) + ")";
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    io_ = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &LibavMp4Writer::write_packet, nullptr)
                 : nullptr;
    if (!io_) {
      av_free(buffer);
      return "out of memory";
    }
    context_->pb = io_;
    context_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;

    stream_ = avformat_new_stream(context_, nullptr);
    if (!stream_) return "out of memory";
    stream_->time_base = AVRational{1, 90000};
    AVCodecParameters* parameters = stream_->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = size->first;
    parameters->height = size->second;
    // Annex B parameter sets: the muxer writes them as the file's avcC and
    // turns every unit into length-prefixed NAL units.
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) return "out of memory";
    std::memcpy(parameters->extradata, parameter_sets.data(), parameter_sets.size());
    parameters->extradata_size = static_cast<int>(parameter_sets.size());

    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentMicros, 0);
    int code = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (code < 0) return failure_text(code);
    header_written_ = true;
    return std::nullopt;
  }

  std::optional<std::string> write_video(std::span<const std::uint8_t> unit, bool key, std::int64_t micros) override {
    if (!header_written_) return "the recording is already over";
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(unit.size())) < 0) {
      av_packet_free(&packet);
      return "out of memory";
    }
    std::memcpy(packet->data, unit.data(), unit.size());
    // Timed by arrival; the muxer wants each picture strictly after the last.
    std::int64_t stamp = av_rescale_q(micros, kMicros, stream_->time_base);
    if (last_stamp_ && stamp <= *last_stamp_) stamp = *last_stamp_ + 1;
    last_stamp_ = stamp;
    packet->pts = packet->dts = stamp;
    packet->stream_index = stream_->index;
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    int code = av_interleaved_write_frame(context_, packet);
    av_packet_free(&packet);
    if (code < 0) return failure_text(code);
    return std::nullopt;
  }

  std::optional<std::string> finish() override {
    std::optional<std::string> failure;
    if (header_written_) {
      int code = av_write_trailer(context_);
      header_written_ = false;
      if (code < 0) failure = failure_text(code);
      if (io_) avio_flush(io_);
      if (!failure && write_error_) failure = *write_error_;
    }
    release();
    return failure;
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
    if (auto* error = std::get_if<platform::SystemError>(&written)) {
      self->write_error_ = error->message;
      return AVERROR(EIO);
    }
    return size;
  }

  // A failed write is told by the disk's own words rather than FFmpeg's.
  std::string failure_text(int code) const { return write_error_ ? *write_error_ : av_error_text(code); }

  void release() {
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
  bool header_written_ = false;
  std::optional<std::int64_t> last_stamp_;
  std::optional<std::string> write_error_;
};

}  // namespace

bool mp4_writer_available() { return true; }

std::variant<std::unique_ptr<Mp4Writer>, std::string> open_mp4_writer(platform::OutputFile file,
                                                                      std::span<const std::uint8_t> key_unit) {
  auto writer = std::make_unique<LibavMp4Writer>(std::move(file));
  if (auto failure = writer->open(key_unit)) return *failure;
  return std::unique_ptr<Mp4Writer>(std::move(writer));
}

}  // namespace vistrel::host
