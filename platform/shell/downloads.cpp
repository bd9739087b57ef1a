/*
 * Saves WebKit downloads into the user's download folder without overwriting files already there.
 * Each started download gets two handlers: one cleans the suggested name, reserves a free path by
 * creating an empty file and hands it to WebKit, the other removes that file if the download fails
 * with nothing written.
 */
#include "platform/shell/downloads.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>

namespace morvink::shell {

namespace {

constexpr int kMaxCopies = 10000;

// Creates the folder if needed; an empty result means that failed.
std::string downloads_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = xdg && *xdg ? xdg : std::string(g_get_home_dir()) + "/Downloads";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return {};
  return folder;
}

void forget_empty(WebKitDownload* download, GError*, gpointer) {
  // Null when the download failed before a destination was set, so no file was reserved.
  const gchar* uri = webkit_download_get_destination(download);
  if (!uri) return;
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (!path) return;
  GStatBuf st;
  // Only an empty regular file is removed; a partly written download stays.
  if (g_stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) g_unlink(path);
  g_free(path);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::string folder = downloads_folder();
  if (folder.empty()) return FALSE;
  const std::string path = reserve_download_path(folder, safe_download_name(suggested ? suggested : ""));
  if (path.empty()) return FALSE;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    // No download will fill the reserved file now, so it must not be left behind.
    g_unlink(path.c_str());
    return FALSE;
  }
  // The file is ours (reserved empty just now): WebKit may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(forget_empty), nullptr);
}

}  // namespace

void save_downloads_to_folder(_WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);
}

// Turns the suggestion into a single path component: "../a" becomes ".._a". Bytes above 0x7F pass
// unchanged, which keeps UTF-8 names whole.
std::string safe_download_name(std::string_view suggested) {
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    name.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string reserve_download_path(const std::string& folder, const std::string& name) {
  const size_t dot = name.rfind('.');
  // A leading dot starts no extension, so ".profile" is followed by ".profile (2)", while
  // "a.tar.gz" gives "a.tar (2).gz".
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  for (int n = 1; n <= kMaxCopies; ++n) {
    const std::string path = folder + "/" + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    // O_EXCL makes the check and the creation one step, so two downloads of the same name cannot
    // both get this path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another number; other errors end the search.
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace morvink::shell
