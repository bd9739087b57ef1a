// The embedded-asset look-up: for any requested address the answer's body
// is empty or exactly one of the table's files, never a byte from elsewhere.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"

using namespace morvink::config;

namespace {

// `n` goes in as the buffer's capacity and comes back as the compressed size, to which the buffer
// is then cut.
std::vector<uint8_t> compress(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &n, out.data()))
    abort();
  out.resize(n);
  return out;
}

// Keeps the plain files beside the table built from their compressed forms, so an answer can be
// compared with the originals. All streams are in place before the first record is made, so the
// outer vector no longer grows and moves them.
struct Table {
  // The icon has zero bytes in it, so its length is given: a plain literal would end at the first
  // one.
  std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "<!doctype html><title>x</title><script src=/assets/app.js></script>"},
      {"/assets/app.js", "console.log('app')"},
      {"/assets/style.css", "body{margin:0}"},
      {"/assets/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"/favicon.ico", std::string("\0\0\1\0", 4)},
  };
  std::vector<std::vector<uint8_t>> streams;
  std::vector<AssetRecord> records;
  AssetTable* table = nullptr;
  Table() {
    for (const auto& f : files) streams.push_back(compress(f.second));
    for (size_t i = 0; i < files.size(); ++i) records.push_back({files[i].first, streams[i]});
    table = new AssetTable(records);
  }
  bool holds(const std::vector<uint8_t>& body) const {
    if (body.empty()) return true;
    for (const auto& f : files)
      if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) == f.second) return true;
    return false;
  }
};

}  // namespace

// The table is static, so compression runs once and not for every input. The same bytes serve as
// an address and as a Brotli stream, whose result is dropped because only a crash matters there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Table t;
  std::string_view url(reinterpret_cast<const char*>(data), size);
  AssetAnswer a = answer_asset_request(*t.table, url);
  if (!t.holds(a.body)) abort();
  if (auto direct = t.table->lookup(url); direct && !t.holds(*direct)) abort();
  (void)asset_content_type(url, a.body);
  (void)brotli_decompress(std::span(data, size));
  return 0;
}
