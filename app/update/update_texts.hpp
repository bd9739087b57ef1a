// The texts of the update dialogs in English and Persian, by row.
#pragma once

#include <cstddef>
#include <string>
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

// Why a step of the check failed, for the failure dialog's message: a short
// sentence when `error` says that the service could not be reached at all
// (its name does not resolve, nothing answers at its address), else the
// error text itself, with Persian digits in Persian; "" for no text.
std::string failure_reason(std::string_view error, bool persian);

}  // namespace morvink::update
