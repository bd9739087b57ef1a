/*
 * Takes one song through a fixed chain of stages, gathering their results in one AnalysisValues
 * that becomes the record at the end. The order matters: energy needs the loudness and the beat
 * count, and the hot cues need the downbeats, the vocal regions and the audible range. The first
 * stage to fail ends the job with its error, and no partial record is returned.
 */
#include "analysis/job.hpp"

#include <chrono>
#include <thread>

#include "analysis/record.hpp"
#include "analysis/signal.hpp"
#include "analysis/stages.hpp"
#include "audio/decode/decode.hpp"
#include "library/records.hpp"
#include "service/client.hpp"

namespace morvink::analysis {

namespace {

constexpr std::string_view kTrackPrefix = "local-track:";
constexpr std::string_view kServicePrefix = "/api/";

// Sends "working" `p`, then waits while the analysis is paused.
void report(const AnalysisEnv& env, std::string_view id, float p) {
  emit_analysis_status(env, id, "working", p);
  while (env.paused && env.paused->load(std::memory_order_relaxed))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

Result<Bytes> song_bytes(const AnalysisEnv& env, std::string_view source) {
  // A library track is settled in this branch: an unknown id or an absent library is an error and
  // does not fall through to the downloads or the service.
  if (source.size() >= 12 && source.starts_with(kTrackPrefix)) {
    std::optional<std::filesystem::path> path;
    if (env.sources.library) path = library::track_path_by_id(*env.sources.library, source.substr(kTrackPrefix.size()));
    if (!path) return Err(kSongNotInFolders);
    return read_whole_file(*path);
  }
  // Finished downloads are asked first, so a song already on disk needs no request.
  const std::string lookup = lookup_path(source);
  if (env.sources.finished_download)
    if (auto file = env.sources.finished_download(lookup)) return read_whole_file(*file);
  if (!lookup.starts_with(kServicePrefix)) return Err("no way to reach this song");
  auto response = service::fetch_service_audio(lookup, {env.sources.http, env.sources.service_base});
  if (!response) return Err(response.error());
  auto body = response->read_all({.max_bytes = kMaxSongBytes, .reserve_cap = kSongReserveCap});
  if (!body) return Err(body.error());
  return Bytes(body->begin(), body->end());
}

}  // namespace

std::string lookup_path(std::string_view source) {
  const size_t scheme = source.find("://");
  if (scheme == std::string_view::npos) return std::string(source);
  std::string_view rest = source.substr(scheme + 3);
  const size_t slash = rest.find('/');
  // The slash is kept so that the result can match the service prefix; a bare host comes back
  // without one and does not.
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash));
}

Result<json::Value> analyse_track(const AnalysisEnv& env, const AnalysisItem& item) {
  AnalysisValues v;
  v.id = item.id;
  audio::DecodedAudio song;
  {
    // This block ends the life of the encoded bytes before the long stages begin.
    auto bytes = song_bytes(env, item.source);
    if (!bytes) return Err(bytes.error());
    report(env, item.id, 0.1f);
    auto decoded = audio::decode_file_to_pcm(std::move(*bytes));
    if (!decoded) return Err(decoded.error());
    song = std::move(*decoded);
  }
  // 441,000 frames at 44,100 Hz give 10,000 ms. The audible range below takes this value, so it is
  // set first.
  v.duration_ms = round_to_i64(static_cast<double>(song.frames()) / static_cast<double>(song.rate) * 1000.0);
  const Loudness loud = measure_loudness(song.samples, song.rate);
  v.integrated_lufs = loud.integrated_lufs;
  v.true_peak_dbtp = loud.true_peak_dbtp;
  std::tie(v.audio_start_ms, v.audio_end_ms) = audible_range(song.samples, song.rate, v.duration_ms);
  report(env, item.id, 0.25f);

  auto beats = beat_stage(env, item.id, song);
  if (!beats) return Err(beats.error());
  for (float t : beats->beats) v.beats_ms.push_back(seconds_to_ms(t));
  for (float t : beats->downbeats) v.downbeats_ms.push_back(seconds_to_ms(t));
  // The tempo is estimated from the times in seconds, not from the rounded milliseconds stored
  // above.
  v.bpm = estimate_bpm(beats->beats);
  report(env, item.id, 0.85f);

  v.energy = energy_feature(song.samples, song.rate, v.integrated_lufs, beats->beats.size());
  report(env, item.id, 0.9f);

  auto vocals = vocal_stage(env, item.id, song);
  if (!vocals) return Err(vocals.error());
  v.vocal_regions = std::move(*vocals);
  report(env, item.id, 0.95f);

  auto key = key_stage(env, item.id, song);
  if (!key) return Err(key.error());
  // An absent key is no failure: the two key fields keep their initial values.
  if (*key) {
    v.key_pitch_class = (*key)->pitch_class;
    v.key_mode = (*key)->mode;
  }

  const std::vector<int64_t> d = downbeats_in_range(beats->downbeats, v.audio_start_ms, v.audio_end_ms);
  std::vector<float> low;  // only the hot cues read it, and only with 16 downbeats
  if (d.size() >= 16) low = low_band(song.samples, song.rate);
  v.hot_cues = place_hot_cues(d, v.vocal_regions, low, song.rate, v.audio_end_ms);
  return build_record(v);
}

}  // namespace morvink::analysis
