// Page downloads (an anchor with a download name, a blob the page saves):
// each lands in the user's Downloads folder under the name the page
// suggests, never over an existing file.
//
// The folder is the XDG Downloads folder when user-dirs name one, else
// $HOME/Downloads; it is created when missing. The suggested name is made
// safe to use inside the folder: path separators and control characters
// become "_", and an empty name, "." or ".." becomes "download". Where a
// file of that name exists, " (2)", " (3)", … goes before the extension
// ("mix.json", "mix (2).json"). The chosen file is created empty at once
// (exclusively), so two downloads deciding together never pick one name;
// a download that fails removes its still empty file.
//
// Threads: [main] (WebKit's signals). Failures: a folder that cannot be
// made or a name that cannot be reserved leaves WebKit's own choice.
#pragma once

#include <string>
#include <string_view>

struct _WebKitWebContext;

namespace morvink::shell {

// Routes every download of `context` as described above.
void save_downloads_to_folder(_WebKitWebContext* context);

// The safe form of a suggested name (rules above).
std::string safe_download_name(std::string_view suggested);

// Creates and answers the first free path for `name` (already safe) in
// `folder`: folder/name, then folder/"stem (2).ext", …; empty when no file
// can be created there.
std::string reserve_download_path(const std::string& folder, const std::string& name);

}  // namespace morvink::shell
