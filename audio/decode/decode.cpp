#include "audio/decode/decode.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "audio/decode/ffmpeg_input.hpp"
#include "platform/core/song_memory.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace morvink::audio {

namespace {

struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Sample conversion to float, one template per stored type.
template <class T>
inline float to_float(T v);
template <>
inline float to_float<float>(float v) {
  return v;
}
template <>
inline float to_float<double>(double v) {
  return static_cast<float>(v);
}
template <>
inline float to_float<int16_t>(int16_t v) {
  return static_cast<float>(v) * (1.0f / 32768.0f);
}
template <>
inline float to_float<int32_t>(int32_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
}
template <>
inline float to_float<int64_t>(int64_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <>
inline float to_float<uint8_t>(uint8_t v) {
  return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f);
}

// Appends the first two channels of the frame (the first channel twice when
// there is only one). Converted through a small buffer that stays in the
// cache, so the output array is written once and never zero-filled first.
template <class T, bool Planar>
void append_frames(const AVFrame* f, int channels, std::vector<float>& out) {
  constexpr size_t kChunk = 1024;
  float tmp[2 * kChunk];
  const size_t n = static_cast<size_t>(f->nb_samples);
  const size_t c = static_cast<size_t>(channels);
  const size_t right = channels > 1 ? 1 : 0;
  const T* l = reinterpret_cast<const T*>(f->extended_data[0]);
  const T* r = reinterpret_cast<const T*>(f->extended_data[Planar ? right : 0]);
  for (size_t done = 0; done < n;) {
    const size_t k = std::min(kChunk, n - done);
    for (size_t i = 0; i < k; ++i) {
      const size_t j = done + i;
      if constexpr (Planar) {
        tmp[2 * i] = to_float<T>(l[j]);
        tmp[2 * i + 1] = to_float<T>(r[j]);
      } else {
        tmp[2 * i] = to_float<T>(l[j * c]);
        tmp[2 * i + 1] = to_float<T>(l[j * c + right]);
      }
    }
    out.insert(out.end(), tmp, tmp + 2 * k);
    done += k;
  }
}

// Answers false for a sample format that cannot be converted.
bool append_decoded(const AVFrame* f, std::vector<float>& out) {
  int channels = f->ch_layout.nb_channels;
  if (channels < 1) channels = 1;
  switch (static_cast<AVSampleFormat>(f->format)) {
    case AV_SAMPLE_FMT_FLTP:
      append_frames<float, true>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_FLT:
      append_frames<float, false>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_S16P:
      append_frames<int16_t, true>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_S16:
      append_frames<int16_t, false>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_S32P:
      append_frames<int32_t, true>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_S32:
      append_frames<int32_t, false>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_DBLP:
      append_frames<double, true>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_DBL:
      append_frames<double, false>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_U8P:
      append_frames<uint8_t, true>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_U8:
      append_frames<uint8_t, false>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_S64P:
      append_frames<int64_t, true>(f, channels, out);
      return true;
    case AV_SAMPLE_FMT_S64:
      append_frames<int64_t, false>(f, channels, out);
      return true;
    default:
      return false;
  }
}

// With a watch the array never grows behind its back: it hears first, then
// the array doubles (as it would have grown by itself).
void make_room(const AVFrame* f, const DecodeWatch& watch, std::vector<float>& out) {
  const size_t needed = out.size() + 2 * static_cast<size_t>(std::max(f->nb_samples, 0));
  if (needed <= out.capacity()) return;
  if (watch.releasing) watch.releasing();
  out.reserve(std::max(needed, 2 * out.capacity()));
}

// Decides whether a packet the decoder refused ends decoding. Decoders
// answer damaged data with many codes (an empty packet, as a broken Ogg
// segment table leaves, gives EINVAL), so whatever the code the packet
// alone is lost; only a failed allocation is not the packet's fault. A long
// run of refused packets means the data is not this codec's, and decoding
// gives up rather than work through a file of garbage.
class PacketLosses {
 public:
  static constexpr int kMostInARow = 100;  // a few seconds of audio

  // Answers the error that ends decoding, or 0 when it goes on.
  int lost(int err) {
    if (err == AVERROR(ENOMEM) || ++in_a_row_ > kMostInARow) return err;
    return 0;
  }
  void decoded() { in_a_row_ = 0; }

 private:
  int in_a_row_ = 0;
};

// A first guess of the output size so that a long file does not grow the
// array many times. Bounded by the file size, so a lying header cannot make
// it huge.
size_t reserve_guess(const AVFormatContext* fmt, const AVStream* st, size_t file_bytes) {
  double seconds = 0.0;
  if (st->duration > 0 && st->time_base.den > 0)
    seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
  else if (fmt->duration > 0)
    seconds = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  const int rate = st->codecpar->sample_rate;
  if (seconds <= 0.0 || rate <= 0) return 0;
  const double guess = seconds * rate * 2.0 * 1.02 + 8192.0;
  const double cap = 32.0 * static_cast<double>(file_bytes) + 65536.0;
  return static_cast<size_t>(std::min(guess, cap));
}

// Tells the watch once that decoding is over, whichever way it ends.
struct ReleaseAtEnd {
  const DecodeWatch* watch;
  bool told = false;
  void now() {
    if (watch && watch->releasing && !told) watch->releasing();
    told = true;
  }
  ~ReleaseAtEnd() { now(); }
};

}  // namespace

Result<DecodedAudio> decode_file_to_pcm(std::vector<uint8_t> bytes, const DecodeWatch* watch) {
  DecodedAudio out;
  ReleaseAtEnd release{watch};  // declared after `out`: runs before a failure frees it
  auto input = FfmpegInput::open(std::move(bytes));
  if (!input) return Err("unsupported file: " + input.error());
  AVFormatContext* fmt = input->format();
  // Stream details (codec parameters of raw streams, channel layouts); the
  // decoder copes without them when this fails.
  avformat_find_stream_info(fmt, nullptr);

  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return Err("no audio track");
  AVStream* st = fmt->streams[index];
  const AVCodecParameters* par = st->codecpar;
  if (!par || par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE)
    return Err("no audio parameters");

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return Err("unsupported codec: " + av_error_text(AVERROR_DECODER_NOT_FOUND));
  std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
  if (!ctx) return Err("unsupported codec: " + av_error_text(AVERROR(ENOMEM)));
  if (int e = avcodec_parameters_to_context(ctx.get(), par); e < 0)
    return Err("unsupported codec: " + av_error_text(e));
  ctx->pkt_timebase = st->time_base;
  ctx->thread_count = 0;  // as many as the decoder can use
  if (int e = avcodec_open2(ctx.get(), codec, nullptr); e < 0) return Err("unsupported codec: " + av_error_text(e));

  // Only the chosen stream's packets are demuxed in full.
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;

  if (size_t guess = reserve_guess(fmt, st, input->size())) {
    out.samples.reserve(guess);
    prepare_song_memory(out.samples.data(), out.samples.capacity() * sizeof(float));
  }

  std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  if (!pkt || !frame) return Err(av_error_text(AVERROR(ENOMEM)));

  PacketLosses losses;
  // Takes every frame the decoder holds. Answers 0, or a fatal error.
  auto drain = [&]() -> int {
    for (;;) {
      int e = avcodec_receive_frame(ctx.get(), frame.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return 0;
      if (e < 0) {
        if (int fatal = losses.lost(e)) return fatal;
        continue;
      }
      losses.decoded();
      if (watch) make_room(frame.get(), *watch, out.samples);
      if (append_decoded(frame.get(), out.samples) && frame->nb_samples > 0) {
        out.rate = static_cast<uint32_t>(frame->sample_rate);
        if (watch && watch->decoded) watch->decoded(out.samples, out.rate, out.samples.capacity());
      }
      av_frame_unref(frame.get());
    }
  };

  for (;;) {
    int e = av_read_frame(fmt, pkt.get());
    if (e == AVERROR_EOF) break;
    if (e < 0) return Err(av_error_text(e));
    if (pkt->stream_index != index) {
      av_packet_unref(pkt.get());
      continue;
    }
    e = avcodec_send_packet(ctx.get(), pkt.get());
    if (e == AVERROR(EAGAIN)) {
      // The decoder wants its output taken first; then the packet goes in.
      if (int d = drain(); d < 0) return Err(av_error_text(d));
      e = avcodec_send_packet(ctx.get(), pkt.get());
    }
    av_packet_unref(pkt.get());
    if (e < 0)
      if (int fatal = losses.lost(e)) return Err(av_error_text(fatal));
    if (int d = drain(); d < 0) return Err(av_error_text(d));
  }
  // Frames the decoder still holds (frame threads, codec delay).
  if (avcodec_send_packet(ctx.get(), nullptr) >= 0) {
    if (int d = drain(); d < 0) return Err(av_error_text(d));
  }

  if (out.samples.empty()) return Err("no audio decoded");
  release.now();
  return out;
}

}  // namespace morvink::audio
