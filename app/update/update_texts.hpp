// The texts of the update dialogs in English and Persian, by row.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvink::update {

inline constexpr size_t kUpdateTextRows = 13;

enum TextRow : size_t {
  kOfferTitle = 0,
  kForcedTitle,
  kOfferMessage,  // holds "{version}"
  kUpdateButton,
  kLaterButton,
  kDownloadingBody,
  kReadyTitle,
  kReadyMessage,
  kRestartButton,
  kUpToDateTitle,
  kUpToDateMessage,  // holds "{version}"
  kFailureText,
  kOkButton,
};

// The text of a row (below kUpdateTextRows) in English or Persian.
std::string_view update_text(size_t row, bool persian);

}  // namespace morvink::update
