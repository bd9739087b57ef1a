/*
 * Checks, repairs and cuts UTF-8 text, and takes paths apart as plain bytes without touching the
 * disk. Repair and check both walk their input through one sequence validator, while trimming and
 * cutting use a decoder that tests neither bounds nor validity, so those two need text that is
 * already valid. The path helpers build on one another: the last component is found first, then
 * its extension, then the match against the audio list. Results that are views point into the
 * caller's buffer, which must outlive them.
 */
#include "library/text.hpp"

#include <array>
#include <chrono>

namespace morvink::library {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the
// length of the maximal ill-formed subpart to replace.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  // Where char is signed, a byte such as 0xC3 would turn into a huge unsigned value without this
  // cast and fail the range tests.
  auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = at(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // Only the second byte has a narrowed range: it shuts out overlong forms after E0 and F0,
  // surrogates after ED and values above U+10FFFF after F4. ED A0 fails at k = 1, so the ED is
  // replaced alone and A0 is judged next.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // On failure k equals the number of bytes accepted so far: E2 82 41 stops at k = 2, so two bytes
  // get one replacement and 41 is read afresh.
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned b = at(i + k);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Decodes the code point at s[i] of valid UTF-8 and its length.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  auto at = [&](size_t k) -> char32_t { return static_cast<unsigned char>(s[k]); };
  char32_t c = at(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  if (c < 0xE0) {
    len = 2;
    return ((c & 0x1F) << 6) | (at(i + 1) & 0x3F);
  }
  if (c < 0xF0) {
    len = 3;
    return ((c & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
  }
  len = 4;
  return ((c & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // The validator sets bad to at least 1, so the loop moves on after ill-formed input too.
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    char32_t c = decode(s, b, len);
    if (!is_white_space(c)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    // Decoding must begin at a lead byte, so this steps back over continuation bytes, but not past
    // b, where the front trim ended.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    char32_t c = decode(s, start, len);
    if (!is_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string_view first_code_points(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < s.size(); ++n) {
    size_t len;
    decode(s, i, len);
    i += len;
  }
  return s.substr(0, i);
}

std::optional<std::string_view> file_name(std::string_view p) {
  for (;;) {
    // The size test keeps a lone "/" whole. "a/b/./" shrinks to "a/b/." and then to "a/b", which
    // is why both endings are tried in a loop.
    if (p.size() > 1 && p.back() == '/') {
      p.remove_suffix(1);
    } else if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
      p.remove_suffix(2);
    } else {
      break;
    }
  }
  if (p.empty() || p == "/" || p == ".") return std::nullopt;
  size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> name_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string file_stem(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  size_t slash = trimmed.rfind('/');
  std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // file_name gives nothing for "..", so this case has to be settled before that call.
  if (last == "..") return "..";
  auto name = file_name(path);
  if (!name) return "";
  size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(*name);
  return std::string(name->substr(0, dot));
}

bool is_audio_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 9> kExtensions = {"mp3", "wav", "aif",  "aiff", "m4a",
                                                                  "aac", "ogg", "flac", "opus"};
  // Four is the longest extension in the list and also the size of low, so this test keeps the
  // copy below within the buffer.
  if (ext.size() > 4 || ext.empty()) return false;
  char low[4];
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view l(low, ext.size());
  for (auto e : kExtensions)
    if (e == l) return true;
  return false;
}

bool has_audio_extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return false;
  auto ext = name_extension(*name);
  return ext && is_valid_utf8(*ext) && is_audio_extension(*ext);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + name.size() + 1);
  out.append(dir);
  // An empty dir adds no separator, which would turn a relative name into a path from the root.
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool path_order_less(std::string_view a, std::string_view b) {
  // Separators sort below every other byte, which is the component order
  // for paths without empty components.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // The shift by one leaves 0 to the separator alone: "a/z" comes before "a-b", although '-' is a
  // smaller byte than '/'.
  for (size_t i = 0; i < n; ++i) {
    unsigned ca = a[i] == '/' ? 0u : static_cast<unsigned char>(a[i]) + 1u;
    unsigned cb = b[i] == '/' ? 0u : static_cast<unsigned char>(b[i]) + 1u;
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

int64_t unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

}  // namespace morvink::library
