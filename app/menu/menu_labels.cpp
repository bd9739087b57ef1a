/*
 * Holds the label table and picks one language from one of its rows. Rows are found by position
 * alone, so their order must match LabelRow. A new label needs an enumerator at the same place and
 * a larger kMenuLabelRows; a row beyond that count does not compile.
 */
#include "app/menu/menu_labels.hpp"

#include "platform/core/bilingual.hpp"

namespace morvink::menu {

namespace {
// English and Persian side by side; "Morvink" is the product name in both.
constexpr Bilingual kRows[kMenuLabelRows] = {
    {"About Morvink", "درباره Morvink"},
    {"Settings…", "تنظیمات…"},
    {"Check for Updates…", "بررسی به\u200cروزرسانی…"},
    {"Language", "زبان"},
    {"Log Out", "خروج از حساب"},
    {"File", "فایل"},
    {"Search", "جستجو"},
    {"Downloads", "دانلودها"},
    {"DJ", "دی\u200cجی"},
    {"Add Music Folder…", "افزودن پوشه موسیقی…"},
    {"Edit", "ویرایش"},
    {"View", "نما"},
    {"Actual Size", "اندازه واقعی"},
    {"Zoom In", "بزرگ\u200cنمایی"},
    {"Zoom Out", "کوچک\u200cنمایی"},
    {"Go Back", "برگشت"},
    {"Go Forward", "جلو"},
    {"Playback", "پخش"},
    {"Play / Pause", "پخش / توقف"},
    {"Next", "بعدی"},
    {"Previous", "قبلی"},
    {"Seek Forward", "جلو بردن"},
    {"Seek Backward", "عقب بردن"},
    {"Shuffle", "شافل"},
    {"Repeat", "تکرار"},
    {"Volume Up", "افزایش صدا"},
    {"Volume Down", "کاهش صدا"},
    {"Mute", "بی\u200cصدا"},
    {"Window", "پنجره"},
    {"Help", "راهنما"},
    {"Morvink Website", "وبسایت Morvink"},
    {"Contact Support", "تماس با پشتیبانی"},
};

}  // namespace

// The row is the index itself: kAbout (0) takes the first pair and kSupport (31) the last. The
// caller keeps it in range.
std::string_view menu_label(size_t row, bool persian) { return kRows[row].in(persian); }

}  // namespace morvink::menu
