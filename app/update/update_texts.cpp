/*
 * Looks up the wording of the update dialogs in English or Persian and turns a failed step's error
 * into text for the user. The fixed texts sit in one table indexed by TextRow, so its entries must
 * stay in that enum's order. Error texts take a separate path: trimmed first, then replaced by the
 * offline sentence or passed on, with Persian digits when Persian is chosen.
 */
#include "app/update/update_texts.hpp"

#include <array>

#include "platform/core/bilingual.hpp"
#include "platform/core/text.hpp"
#include "platform/http/http.hpp"

namespace morvink::update {

namespace {
// "Morvink" is the product name in both languages.
constexpr Bilingual kRows[kUpdateTextRows] = {
    {"A new version of Morvink is available", "نسخه جدید Morvink آماده است"},
    {"Morvink needs to update", "Morvink باید به\u200cروز بشه"},
    {"Morvink {version} is ready to download. You can keep listening while it downloads.",
     "Morvink {version} آماده دانلوده. موقع دانلود می\u200cتونی به گوش دادن ادامه بدی."},
    {"Update", "به\u200cروزرسانی"},
    {"Later", "بعداً"},
    {"Downloading the update…", "در حال دانلود به\u200cروزرسانی…"},
    {"Update ready", "به\u200cروزرسانی آماده است"},
    {"Restart Morvink to finish updating.", "برای تموم شدن به\u200cروزرسانی، Morvink رو دوباره باز کن."},
    {"Restart Now", "راه\u200cاندازی مجدد"},
    {"You're up to date", "Morvink به\u200cروزه"},
    {"Morvink {version} is the newest version.", "Morvink {version} جدیدترین نسخه است."},
    {"The update could not be downloaded. Please try again later.",
     "دانلود به\u200cروزرسانی انجام نشد. بعداً دوباره امتحان کن."},
    {"OK", "باشه"},
};

constexpr Bilingual kOffline{"You're offline: the update service could not be reached.",
                             "اینترنت وصل نیست: سرویس به\u200cروزرسانی در دسترس نبود."};

// Only ASCII digits change; other bytes, including those of multi-byte characters, are copied as
// they are. Each digit grows to two bytes, so reserving twice the length is always enough: "404"
// becomes six bytes.
std::string persian_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // U+06F0 + digit: DB B0..B9 in UTF-8.
      out += '\xdb';
      out += static_cast<char>(0xb0 + (c - '0'));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The row is not checked against the table's size, and "{version}" is returned unreplaced.
std::string_view update_text(size_t row, bool persian) { return kRows[row].in(persian); }

std::string failure_reason(std::string_view error, bool persian) {
  while (!error.empty() && (error.back() == ' ' || error.back() == '\n')) error.remove_suffix(1);
  // A text of nothing but spaces and line feeds ends up here too.
  if (error.empty()) return {};
  if (http::unreachable(error)) return std::string(kOffline.in(persian));
  return persian ? persian_digits(error) : std::string(error);
}

}  // namespace morvink::update
