// Audio decoding from memory and the embedded-picture probe, under the
// decoder's own memory cap. Run with -rss_limit_mb and -timeout (see
// docs/fuzzing.md): an input that needs more or takes longer fails the run.
#include <cstdint>
#include <vector>

#include "audio/decode/decode.hpp"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // FFmpeg's complaints about damaged input are expected here.
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  (void)morvink::audio::decode_file_to_pcm(bytes);
  (void)morvink::audio::probe_embedded_art(std::move(bytes));
  return 0;
}
