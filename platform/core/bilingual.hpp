// A text in the application's two languages, English and Persian. The menu's
// labels and the update dialogs keep constant tables of them, by row.
// [any] thread; no locks, no failures.
#pragma once

#include <string_view>

namespace morvink {

struct Bilingual {
  std::string_view english;
  std::string_view persian;
  constexpr std::string_view in(bool persian_text) const { return persian_text ? persian : english; }
};

}  // namespace morvink
