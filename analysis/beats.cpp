/*
 * Chains two model sessions to turn a mono song into beat and downbeat times. BeatTracker::detect
 * resamples the song, runs the mel session on the samples, hands that output on to the beat
 * session and reads the peaks of two logit outputs as seconds. Each step returns early on failure,
 * so the beat session only ever sees a spectrogram whose shape has been checked. The free
 * functions keep no state of their own and can be called without a tracker.
 */
#include "analysis/beats.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "analysis/signal.hpp"

namespace morvink::analysis {

namespace {

constexpr size_t kSoxrPiece = 65536;  // samples handed to the resampler at a time

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

bool has_output(const models::OnnxSession& s, std::string_view name) {
  auto names = s.output_names();
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

std::vector<float> frames_to_seconds(const std::vector<size_t>& frames) {
  std::vector<float> t;
  t.reserve(frames.size());
  // The division is done in double and narrowed once: frame 125 becomes 2.5 s.
  for (size_t f : frames) t.push_back(static_cast<float>(static_cast<double>(f) / kBeatFrameRate));
  return t;
}

}  // namespace

std::vector<size_t> pick_peaks(std::span<const float> x) {
  std::vector<size_t> out;
  for (size_t i = 0; i < x.size(); ++i) {
    // Written as a negated comparison so that NaN is skipped along with zero and negative values.
    if (!(x[i] > 0.0f)) continue;
    // The window is cut at both ends of the input, and hi is exclusive: frame 1 of 10 is compared
    // with frames 0 to 4. Only a larger value rules a frame out, so {1, 2, 2, 1} gives frame 1
    // alone, while {2, 1, 2} gives frames 0 and 2.
    const size_t lo = i >= 3 ? i - 3 : 0, hi = std::min(x.size(), i + 4);
    bool peak = true;
    for (size_t j = lo; j < hi && peak; ++j) peak = !(x[j] > x[i]);
    // A flat top counts once, at its first frame.
    if (peak && i > lo && x[i - 1] == x[i]) peak = false;
    if (peak) out.push_back(i);
  }
  return out;
}

std::optional<size_t> declared_rank(const models::OnnxRuntime& runtime, const models::OnnxSession& session,
                                    std::string_view name) {
  auto names = session.input_names();
  if (!names) return std::nullopt;
  auto it = std::find(names->begin(), names->end(), name);
  if (it == names->end()) return std::nullopt;
  const OrtApi& api = runtime.api();
  OrtTypeInfo* info = nullptr;
  // The runtime addresses inputs by index, so the name's position in the list is passed. An empty
  // error text means the call succeeded.
  if (!runtime.take_error(api.SessionGetInputTypeInfo(session.raw(), it - names->begin(), &info)).empty())
    return std::nullopt;
  std::optional<size_t> rank;
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  size_t count = 0;
  if (runtime.take_error(api.CastTypeInfoToTensorInfo(info, &tensor)).empty() && tensor &&
      runtime.take_error(api.GetDimensionsCount(tensor, &count)).empty())
    rank = count;
  // The tensor view belongs to info, so info is released only after the count has been read, and
  // on the failure paths of the cast and count too.
  api.ReleaseTypeInfo(info);
  return rank;
}

std::vector<float> resample_soxr(std::span<const float> mono, uint32_t from, uint32_t to) {
  if (from == to) return {mono.begin(), mono.end()};
  const double ratio = static_cast<double>(to) / from;
  // The 16 spare samples leave room for rounding in the resampler's output length; 1,000,001
  // samples from 44,100 to 22,050 Hz get 500,001 + 16. The final resize cuts the buffer to what
  // was really written.
  std::vector<float> out = song_buffer(static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t e = nullptr;
  std::unique_ptr<soxr, void (*)(soxr_t)> r(soxr_create(from, to, 1, &e, &io, &q, nullptr), soxr_delete);
  if (e || !r) return {};
  // The song is handed over a piece at a time as the resampler asks for it,
  // rather than copied whole into its queue first.
  std::span<const float> rest = mono;
  // Each call advances the caller's span through state, so rest must outlive the output loop. At
  // the end of the song the length is 0 but the pointer is not null, since libsoxr takes a null
  // pointer with no samples as a failed read.
  auto supply = [](void* state, soxr_in_t* data, size_t requested) -> size_t {
    static const float end_of_input = 0;
    auto& left = *static_cast<std::span<const float>*>(state);
    const size_t len = std::min(requested, left.size());
    *data = len ? left.data() : &end_of_input;
    left = left.subspan(len);
    return len;
  };
  if (soxr_set_input_fn(r.get(), supply, &rest, kSoxrPiece)) return {};
  size_t done = 0;
  while (done < out.size()) {
    const size_t got = soxr_output(r.get(), out.data() + done, out.size() - done);
    if (got == 0) break;
    done += got;
  }
  // Zero samples end the loop both at the end of the song and on an error, so the error is asked
  // for afterwards.
  if (soxr_error(r.get())) return {};
  out.resize(done);
  return out;
}

BeatTracker::BeatTracker(const models::OnnxRuntime& runtime, models::OnnxSession mel, models::OnnxSession beat)
    : runtime_(&runtime), mel_(std::move(mel)), beat_(std::move(beat)) {}

Result<BeatTimes> BeatTracker::detect(std::span<const float> mono, uint32_t rate) const {
  if (rate == 0) return Err("invalid sample rate: 0 Hz");
  const std::vector<float> pcm = resample_soxr(mono, rate, kBeatSampleRate);
  if (pcm.empty()) return Err("cannot compute a mel spectrogram of empty input");
  if (!has_output(mel_, "mel_spectrogram")) return Err("Model missing 'mel_spectrogram' output");

  const int64_t n = static_cast<int64_t>(pcm.size());
  std::vector<int64_t> pcm_shape = {1, n};
  // An unknown rank compares unequal to 1 and keeps the [1, N] shape.
  if (declared_rank(*runtime_, mel_, "audio_pcm") == size_t{1}) pcm_shape = {n};
  auto mel = mel_.run({models::InputTensor::floats("audio_pcm", pcm_shape, pcm)}, {"mel_spectrogram"});
  if (!mel) return Err(mel.error());
  const models::OutputTensor& mel_out = (*mel)[0];
  if (mel_out.shape.size() != 3 || mel_out.shape[0] != 1 || mel_out.shape[2] != 128)
    return Err("Expected mel shape [1, T, 128], got " + shape_text(mel_out.shape));

  std::vector<int64_t> mel_shape = mel_out.shape;
  if (declared_rank(*runtime_, beat_, "spectrogram") == size_t{2}) mel_shape = {mel_out.shape[1], 128};
  auto out = beat_.run({models::InputTensor::floats("spectrogram", mel_shape, mel_out.floats())},
                       {"beat", "beat_logits", "downbeat", "downbeat_logits"});
  if (!out) return Err(out.error());
  // Results come in the order of the requested names, so 1 and 3 are the two logit outputs.
  return BeatTimes{frames_to_seconds(pick_peaks((*out)[1].floats())),
                   frames_to_seconds(pick_peaks((*out)[3].floats()))};
}

}  // namespace morvink::analysis
