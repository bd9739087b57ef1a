/*
 * Broadcasts a taskbar entry's progress and count as one D-Bus signal. Each update carries all
 * four properties, so a progress the caller leaves out is sent as hidden and does not keep its
 * last state.
 */
#include "platform/shell/launcher_entry.hpp"

#include <gio/gio.h>

namespace morvink::shell {

std::string launcher_app_uri(const std::string& identifier) { return "application://" + identifier + ".desktop"; }

void update_launcher_entry(const std::string& app_uri, std::optional<uint32_t> progress, uint64_t count) {
  // The process's shared connection, asked for once: without a session bus
  // every later update is dropped at no cost.
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // A progress of 40 goes out as 0.4; with none, 0.0 is sent and progress-visible hides it.
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(progress ? *progress / 100.0 : 0.0));
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(progress.has_value()));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(static_cast<gint64>(count)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  // No destination means a broadcast. g_variant_new uses up props, so the builder needs no clear.
  g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/morvink",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
  g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);  // sent without waiting
}

}  // namespace morvink::shell
