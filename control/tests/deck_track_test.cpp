#include "control/deck_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "audio/tests/signals.hpp"
#include "control/tests/fixtures.hpp"

using namespace morvink;
using namespace morvink::control_testing;
using namespace morvink::audio_testing;

namespace {

// The test signals' fingerprint, over the three bands.
uint64_t digest(const WaveformBands& w) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const auto* band : {&w.low, &w.mid, &w.high})
    for (uint8_t x : *band) h = (h ^ x) * 0x100000001b3ull;
  return h;
}

}  // namespace

TEST(Quantize, DeckTrackFromDecodedAudio) {
  audio::DecodedAudio decoded;
  decoded.rate = 44100;
  decoded.samples = stereo(44100, 10.0, sine(100, 2.0), sine(100, 2.0));  // a float file peaking at 2.0
  auto t = make_deck_track(decoded);
  EXPECT_DOUBLE_EQ(t.duration, 10.0);
  EXPECT_EQ(t.peaks.low.size(), 1000u);
  EXPECT_EQ(t.track.rate, 44100u);
  EXPECT_FLOAT_EQ(t.track.scale, deck_peak(decoded.samples) / 32768.0f);
  EXPECT_NEAR(t.track.scale, 2.0f / 32768.0f, 1e-8);
  ASSERT_EQ(t.track.samples.size(), decoded.samples.size());
  int16_t top = *std::max_element(t.track.samples.begin(), t.track.samples.end());
  EXPECT_GE(top, 32766);
  // Played back as q x scale the song keeps its level.
  for (size_t i = 0; i < 2000; i += 37)
    EXPECT_NEAR(t.track.samples[i] * t.track.scale, decoded.samples[i], 2.5 * t.track.scale) << i;
  EXPECT_EQ(deck_load_result_json(1.5, WaveformBands{{1}, {2}, {3}}).dump(),
            R"({"duration":1.5,"peaks":{"low":[1],"mid":[2],"high":[3]}})");
}

// Today's deck track and waveform, pinned, at the rates that matter: the
// common ones, one whose bucket is not a whole number of milliseconds and
// one below 200 Hz (one frame a bucket).
TEST(Waveform, PinnedOutput) {
  struct Case {
    uint32_t rate;
    size_t n;
    uint64_t samples;
    float scale;
    uint64_t bands;
  };
  const Case cases[] = {
      {44100, 2 * 132301 + 1, 0x236d2918f0c55d08ull, 0x1.cc3102p-15f, 0x42ef48007cd7c4eeull},
      {48000, 2 * 96000, 0x408bd87b309c0a37ull, 0x1.cc6892p-15f, 0xde1708a706bde0ebull},
      {22050, 2 * 33333, 0x34fd2a1666498416ull, 0x1.cb4d98p-15f, 0x9ea9c625975f20d5ull},
      {150, 2 * 1001 + 1, 0x37e75008a574fc01ull, 0x1.c9c1c8p-15f, 0x25f6e3f4106d11f0ull},
  };
  for (const auto& c : cases) {
    audio::DecodedAudio decoded;
    decoded.rate = c.rate;
    decoded.samples = pinned_material(c.n, 1.0f);
    auto w = build_waveform_bands(decoded.samples, c.rate);
    auto t = make_deck_track(std::move(decoded));
    EXPECT_EQ(digest(t.track.samples), c.samples) << c.rate;
    EXPECT_EQ(t.track.scale, c.scale) << c.rate;
    EXPECT_EQ(digest(t.peaks), c.bands) << c.rate;
    EXPECT_EQ(w, t.peaks) << c.rate;
  }
}

// decode_for_deck builds the waveform and finds the peak while the song
// decodes, and quantises ahead while it stays within full scale; whatever
// the song, its track is exactly the one made after decoding, with the
// integers of the portable one-pass quantiser at the song's peak. Those of
// the longer songs (their arrays span many 2 MiB pages; some have no length
// in their header, so their arrays move as they grow) are pinned by
// digests, with their scale and waveform. Songs whose peak rises again and
// again on the way (in steps) leave work done at every lower peak behind.
TEST(DecodeForDeck, SameTrackAsAfterDecoding) {
  const fs::path two_rates = scratch() / "two-rates.mp3";
  {  // one stream whose rate changes halfway: drawn at the rate it plays at
    std::ofstream out(two_rates, std::ios::binary);
    for (const auto& part : {audio_file("at44.mp3", "-f lavfi -i 'sine=f=440:d=2:r=44100' -ac 2 -c:a libmp3lame"),
                             audio_file("at48.mp3", "-f lavfi -i 'sine=f=440:d=2:r=48000' -ac 2 -c:a libmp3lame")})
      out << read_file(part);
  }
  struct Case {
    fs::path file;
    uint32_t rate;
    float peak;
    uint64_t digest = 0;  // 0: not pinned
    float scale = 0;
    uint64_t bands = 0;
  };
  const Case cases[] = {
      {audio_file("within.wav",
                  "-f lavfi -i 'aevalsrc=0.9*sin(2*PI*220*t)|0.7*sin(2*PI*330*t):s=44100:d=6' -c:a pcm_s16le"),
       44100, 1.0f},
      // Beyond full scale only in its last half second: what was quantised
      // ahead at peak 1 is done again.
      {audio_file("late-peak.wav",
                  "-f lavfi -i 'aevalsrc=if(lt(t\\,5.5)\\,0.5\\,1.5)*sin(2*PI*100*t)|0.5*sin(2*PI*100*t):s=48000:d=6' "
                  "-c:a pcm_f32le"),
       48000, 1.5f},
      {loud_float_wav(), 48000, 2.0f},
      // Beyond full scale from its third second on: what was quantised
      // ahead before stands no more, what came after does.
      {audio_file("rises.mp3",
                  "-f lavfi -i 'aevalsrc=if(lt(t\\,3)\\,0.3\\,1.4)*sin(2*PI*100*t)|0.3*sin(2*PI*150*t):s=44100:d=10' "
                  "-af aformat=sample_fmts=fltp -c:a libmp3lame -b:a 256k"),
       44100, 1.4f},
      // No length in the header: the samples move while they are followed.
      {audio_file("piped.flac", "-f lavfi -i 'sine=f=440:d=5:r=44100' -ac 2 -f flac pipe:1 >"), 44100, 1.0f},
      {two_rates, 48000, 1.0f},
      {audio_file("long-within.wav",
                  "-f lavfi -i 'aevalsrc=0.8*sin(2*PI*220*t)*sin(2*PI*0.3*t)|0.6*sin(2*PI*331*t):s=44100:d=40' "
                  "-c:a pcm_f32le"),
       44100, 1.0f, 0xea98daaa12b4aae3ull, 0x1p-15f, 0x6404e93836f63073ull},
      {audio_file("long-loud.wav",
                  "-f lavfi -i 'aevalsrc=if(lt(t\\,30)\\,0.7\\,1.3)*sin(2*PI*110*t)|0.5*sin(2*PI*165*t):s=48000:d=40' "
                  "-c:a pcm_f32le"),
       48000, 0x1.4cccccp+0f, 0xe159a362f37cb0d9ull, 0x1.4cccccp-15f, 0x9b5cc3ef62113c74ull},
      {audio_file("long-piped.wav",
                  "-f lavfi -i 'aevalsrc=0.9*sin(2*PI*440*t)|0.9*sin(2*PI*660*t):s=44100:d=40' -f wav -c:a pcm_f32le "
                  "pipe:1 >"),
       44100, 1.0f, 0xf5ca855191e1c618ull, 0x1p-15f, 0x13309b61e5b6596eull},
      {audio_file("steps.mp3",
                  "-f lavfi -i 'aevalsrc=(0.5+0.12*floor(t/5))*sin(2*PI*110*t)|0.4*sin(2*PI*165*t):s=44100:d=40' "
                  "-af aformat=sample_fmts=fltp -c:a libmp3lame -b:a 256k"),
       44100, 1.34f},
      {audio_file("long-steps.wav",
                  "-f lavfi -i 'aevalsrc=(0.5+0.1*floor(t/4))*sin(2*PI*110*t)|0.4*sin(2*PI*165*t):s=48000:d=40' "
                  "-c:a pcm_f32le"),
       48000, 1.4f, 0xc3b5c8337a1c0d38ull, 0x1.666666p-15f, 0xd8dae0951d1cd38dull},
      {audio_file("long-steps-piped.wav",
                  "-f lavfi -i 'aevalsrc=(0.4+0.11*floor(t/4))*sin(2*PI*70*t)|0.3*sin(2*PI*90*t):s=44100:d=40' "
                  "-f wav -c:a pcm_f32le pipe:1 >"),
       44100, 1.39f, 0x879816cec9bf4f20ull, 0x1.63d5e8p-15f, 0x2b8be4a3f19515d8ull},
      // Rising in steps with no length in the header: the samples move
      // while what came before a rise is done again.
      {audio_file("steps-piped.mkv",
                  "-f lavfi -i 'aevalsrc=(0.4+0.11*floor(t/4))*sin(2*PI*70*t)|0.3*sin(2*PI*90*t):s=44100:d=40' "
                  "-c:a libvorbis -q:a 6 -f matroska pipe:1 >"),
       44100, 1.39f},
  };
  for (const auto& c : cases) {
    const auto bytes = read_file(c.file);
    auto followed = decode_for_deck(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    auto decoded = audio::decode_file_to_pcm(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(followed.ok()) << c.file << ": " << followed.error();
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error();
    EXPECT_EQ(decoded->rate, c.rate) << c.file;
    DitherState d;
    EXPECT_EQ(followed->track.samples, quantize_to_i16(decoded->samples, deck_peak(decoded->samples), d, {1, 0}))
        << c.file;
    if (c.digest) {
      EXPECT_EQ(digest(std::span<const int16_t>(followed->track.samples)), c.digest) << c.file;
      EXPECT_EQ(followed->track.scale, c.scale) << c.file;
      EXPECT_EQ(digest(followed->peaks), c.bands) << c.file;
    }
    const DeckTrack after = make_deck_track(std::move(decoded).value());
    EXPECT_NEAR(after.track.scale * 32768.0f, c.peak, c.peak * 0.05f) << c.file;
    EXPECT_EQ(followed->track.samples, after.track.samples) << c.file;
    EXPECT_EQ(followed->track.scale, after.track.scale) << c.file;
    EXPECT_EQ(followed->track.rate, after.track.rate) << c.file;
    EXPECT_EQ(followed->peaks, after.peaks) << c.file;
    EXPECT_EQ(followed->duration, after.duration) << c.file;
  }
  EXPECT_EQ(decode_for_deck({}).error(), "unsupported file: Invalid data found when processing input");
}
