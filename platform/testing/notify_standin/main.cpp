// morvink-notify-standin: owns org.freedesktop.Notifications on the session
// bus, answers GetServerInformation, GetCapabilities, Notify (ids from 1) and
// CloseNotification, and prints "READY" once the name is owned and
// "NOTIFY TITLE|BODY" for each notification. Runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// GDBus checks a call against this description before on_call sees it, so the argument positions
// and types read there can be relied on. A reply must match the types given here too.
constexpr const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

// Starts at 1 because the notification protocol does not allow 0 as an id.
guint32 g_next = 1;

// Runs on the main loop's thread, one call at a time, so g_next needs no lock.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
  const std::string_view m(method);
  if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "standin", "morvink", "1", "1.2"));
  } else if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (m == "Notify") {
    const gchar *summary = nullptr, *body = nullptr;
    // Children 3 and 4 are the title and body. "&s" lends pointers into params, so they are not
    // freed here.
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::printf("NOTIFY %s|%s\n", summary, body);
    // Output to a pipe is buffered in blocks; without the flush a waiting reader would not see the
    // line.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", g_next++));
  } else {
    // CloseNotification is the one declared method left, and a null value sends its empty reply.
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // Static, so the lambda below can use it without a capture and still convert to a C callback.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The object is registered when the bus is connected, before the name is requested, so a client
  // that finds the name also finds the object. If the name is lost or the bus cannot be reached,
  // the last callback ends the process with code 1.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr, nullptr,
                                          nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("READY\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, info, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
