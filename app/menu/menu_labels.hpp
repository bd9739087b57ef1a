// The menu's labels in English and Persian, by row.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvink::menu {

inline constexpr size_t kMenuLabelRows = 32;

// Row numbers of the label table.
enum LabelRow : size_t {
  kAbout = 0,
  kSettings,
  kCheckUpdates,
  kLanguage,
  kLogOut,
  kFile,
  kSearch,
  kDownloads,
  kDj,
  kAddFolder,
  kEdit,
  kView,
  kActualSize,
  kZoomIn,
  kZoomOut,
  kGoBack,
  kGoForward,
  kPlayback,
  kPlayPause,
  kNext,
  kPrevious,
  kSeekForward,
  kSeekBackward,
  kShuffle,
  kRepeat,
  kVolumeUp,
  kVolumeDown,
  kMute,
  kWindow,
  kHelp,
  kWebsite,
  kSupport,
};

// The label of a row (below kMenuLabelRows) in English or Persian.
std::string_view menu_label(size_t row, bool persian);

}  // namespace morvink::menu
