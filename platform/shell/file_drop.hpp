// Files dragged onto the web view from other applications. A GTK drag from
// outside the process that offers "text/uri-list" is taken from WebKit (the
// page never sees it as its own drop, and nothing navigates to a dropped
// file) and reported to the page as "drag-drop" events:
//   {"type": "enter" | "over" | "drop" | "leave", "paths": [...],
//    "position": {"x": ..., "y": ...}}
// with the position in physical pixels of the web view (GTK's coordinates
// times the widget's scale factor). Only local files count: each URI must be
// a "file:" URI without a host (or "localhost") that names an absolute path;
// any other entry is left out, and a drag with no such entry is refused
// without an event. Drags that start inside the process (the page's own drag
// and drop) stay with WebKit.
//
// Threads: attach_file_drop and every signal run on the GTK main thread;
// `emit` is called there. local_paths is [any].
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/json.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace morvink::shell {

// The local paths among the URIs of a "text/uri-list", in their order.
std::vector<std::string> local_paths(const std::vector<std::string>& uris);

// Takes outside file drags on `view` (the view must outlive the process's
// main loop) and reports them through `emit`.
void attach_file_drop(WebKitWebView* view, std::function<void(const json::Value& payload)> emit);

}  // namespace morvink::shell
