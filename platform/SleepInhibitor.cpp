#include "platform/SleepInhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace {

// A short limit: the call is made at the start of every job and must never hold it up.
constexpr int kCallTimeoutMs = 2000;

}  // namespace

SleepInhibitor::SleepInhibitor(const char* why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep", "Sorvanel Brannock", why, "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) fd_ = g_unix_fd_list_get(fds, index, nullptr);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (fds) g_object_unref(fds);
  g_object_unref(bus);
}

SleepInhibitor::~SleepInhibitor() {
  if (fd_ >= 0) ::close(fd_);
}
