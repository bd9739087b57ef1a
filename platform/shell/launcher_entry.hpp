// The taskbar entry of the main window: progress and a badge count, sent as
// the `com.canonical.Unity.LauncherEntry` `Update` signal on the session bus
// (GTK itself has neither). [any] thread; no lock of ours; every error (no
// session bus, a failed emission) is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvink::shell {

// "application://ID.desktop" for the application id `identifier`.
std::string launcher_app_uri(const std::string& identifier);

// progress 0..100 shown (nothing: hidden); count shown when above 0.
void update_launcher_entry(const std::string& app_uri, std::optional<uint32_t> progress, uint64_t count);

}  // namespace morvink::shell
