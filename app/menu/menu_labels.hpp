// The menu's labels in English and Persian, by row.
#pragma once

#include <array>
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

const std::array<std::string_view, kMenuLabelRows>& menu_labels(bool persian);

}  // namespace morvink::menu
