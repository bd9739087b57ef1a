// The front-end files compiled into the executable, one brotli stream each,
// and how a request of the application's own origin becomes an answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvink::config {

struct AssetRecord {
  std::string_view path;                // "/assets/index-x.js"
  std::span<const uint8_t> compressed;  // one complete brotli stream
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetRecord> records, std::vector<std::string> script_digests = {});

  void prepare() const {}
  // Uncompressed bytes of the record with exactly this key, or nothing
  // (also when its stream does not decompress).
  std::optional<std::vector<uint8_t>> lookup(std::string_view key) const;
  // Every record as path and uncompressed bytes.
  void list_files(const std::function<void(std::string_view, const std::vector<uint8_t>&)>& visit) const;
  // Script digests followed by the page's own (none here).
  std::vector<std::string> page_script_digests(std::string_view page_key) const;
  size_t size() const { return records_.size(); }

 private:
  std::span<const AssetRecord> records_;
  std::vector<std::string> digests_;
  std::vector<std::pair<std::string_view, size_t>> index_;  // sorted by path
};

// The table the build generated from the front-end folder.
const AssetTable& embedded_assets();

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::vector<uint8_t> body;
};

// Answers one request of the application's own origin for `url` (a full
// address or a path with query and fragment). `log_debug` receives the
// fallback notes.
AssetAnswer answer_asset_request(const AssetTable& table, std::string_view url,
                                 const std::function<void(const std::string&)>& log_debug = {});

// The content type for a requested path and its bytes.
std::string asset_content_type(std::string_view path, std::span<const uint8_t> bytes);

// Brotli decompression of one stream with 4 KiB buffers.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream);

}  // namespace morvink::config
