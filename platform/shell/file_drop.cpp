#include "platform/shell/file_drop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace morvink::shell {

std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    if (uri.empty() || uri.find('\0') != std::string::npos) continue;
    char* host = nullptr;
    GError* error = nullptr;
    char* file = g_filename_from_uri(uri.c_str(), &host, &error);
    if (error) g_error_free(error);
    const bool local_host = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    // An escaped NUL ("%00") is refused by GLib; a path must be absolute and whole.
    if (file && local_host && file[0] == '/') out.emplace_back(file);
    g_free(host);
    g_free(file);
  }
  return out;
}

namespace {

// One outside drag over the view, from its first motion to its drop or leave.
struct DropState {
  WebKitWebView* view = nullptr;
  std::function<void(const json::Value&)> emit;
  GdkDragContext* drag = nullptr;  // the drag being taken (a reference is held)
  bool have_paths = false;         // the URI list has arrived
  bool drop_waiting = false;       // dropped before the list arrived
  std::vector<std::string> paths;  // empty once arrived: the drag is refused
  int x = 0, y = 0;                // last position, physical pixels
  guint leave_timer = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another application that offers a URI list.
bool outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

void send(DropState& s, const char* type) {
  json::Value paths = json::Value::array();
  for (const auto& p : s.paths) paths.push(p);
  s.emit(json::Value::object()
             .set("type", type)
             .set("paths", std::move(paths))
             .set("position", json::Value::object().set("x", s.x).set("y", s.y)));
}

void forget(DropState& s) {
  if (s.leave_timer) g_source_remove(s.leave_timer);
  s.leave_timer = 0;
  if (s.drag) g_object_unref(s.drag);
  s.drag = nullptr;
  s.have_paths = false;
  s.drop_waiting = false;
  s.paths.clear();
}

void place(DropState& s, GtkWidget* widget, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  s.x = x * scale;
  s.y = y * scale;
}

// Ends an accepted drop: the page hears it, the source is told.
void finish_drop(DropState& s, guint time) {
  const bool accepted = !s.paths.empty();
  if (accepted) send(s, "drop");
  gtk_drag_finish(s.drag, accepted ? TRUE : FALSE, FALSE, time);
  forget(s);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (context != s.drag) {
    if (!outside_file_drag(context)) return FALSE;
    forget(s);
    s.drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    gtk_drag_get_data(widget, context, uri_list(), time);
  }
  if (s.leave_timer) {  // back over the view before the leave was told
    g_source_remove(s.leave_timer);
    s.leave_timer = 0;
  }
  place(s, widget, x, y);
  const bool refused = s.have_paths && s.paths.empty();
  gdk_drag_status(context, refused ? static_cast<GdkDragAction>(0) : GDK_ACTION_COPY, time);
  if (s.have_paths && !refused) send(s, "over");
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                      guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (context != s.drag) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  s.paths = local_paths(uris);
  s.have_paths = true;
  if (!s.paths.empty()) send(s, "enter");
  if (s.drop_waiting) finish_drop(s, time);
}

gboolean tell_leave(gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  s.leave_timer = 0;
  if (s.have_paths && !s.paths.empty()) send(s, "leave");
  forget(s);
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (context != s.drag) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also leaves just before a drop: the leave is told only when no drop follows.
  if (!s.leave_timer && !s.drop_waiting) s.leave_timer = g_timeout_add(50, tell_leave, &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (context != s.drag) return FALSE;
  if (s.leave_timer) g_source_remove(s.leave_timer);
  s.leave_timer = 0;
  place(s, widget, x, y);
  if (s.have_paths)
    finish_drop(s, time);
  else
    s.drop_waiting = true;  // the list is on its way; the drop ends when it comes
  return TRUE;
}

}  // namespace

void attach_file_drop(WebKitWebView* view, std::function<void(const json::Value&)> emit) {
  // Lives as long as the process: the view is the window's only page.
  auto* s = new DropState();
  s->view = view;
  s->emit = std::move(emit);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), s);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), s);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
}

}  // namespace morvink::shell
