#include "app/update/update_texts.hpp"

#include "platform/core/bilingual.hpp"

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

}  // namespace

std::string_view update_text(size_t row, bool persian) { return kRows[row].in(persian); }

}  // namespace morvink::update
