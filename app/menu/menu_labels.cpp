#include "app/menu/menu_labels.hpp"

#include <utility>

namespace morvink::menu {

namespace {
using Pair = std::pair<std::string_view, std::string_view>;

// English and Persian side by side; "Morvink" is the product name in both.
constexpr Pair kRows[kMenuLabelRows] = {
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

std::array<std::string_view, kMenuLabelRows> column(bool second) {
  std::array<std::string_view, kMenuLabelRows> out{};
  for (size_t i = 0; i < kMenuLabelRows; ++i) out[i] = second ? kRows[i].second : kRows[i].first;
  return out;
}
}  // namespace

const std::array<std::string_view, kMenuLabelRows>& menu_labels(bool persian) {
  static const auto en = column(false);
  static const auto fa = column(true);
  return persian ? fa : en;
}

}  // namespace morvink::menu
