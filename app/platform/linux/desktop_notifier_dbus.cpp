// org.freedesktop.Notifications on the session bus, through GIO's D-Bus client.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/platform/desktop_notifier.h"

namespace velmor::platform {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr const char* kAppName = "VelmorAI Remote Desktop";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(void* o) const { g_object_unref(o); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

Error dbusError(const char* step, GError* raw) {
  ErrorPtr e(raw);
  return Error{std::string("desktop notification: ") + step + ": " + (e ? e->message : "unknown error")};
}

// The session bus as the desktop announces it. GIO would otherwise fall back to starting a bus
// of its own through X11 autolaunch, which leaves a stray daemon behind on machines without one.
std::string sessionBusAddress() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    const std::filesystem::path socket = std::filesystem::path(run) / "bus";
    std::error_code ec;
    if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket.string();
  }
  return "";
}

class DbusNotifier final : public DesktopNotifier {
 public:
  Status notify(const DesktopNotification& n) override {
    const std::string address = sessionBusAddress();
    if (address.empty()) return Error{"desktop notification: no session bus"};
    GError* err = nullptr;
    // A connection per notification: they are rare, and nothing is kept open between them.
    std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err));
    if (!bus) return dbusError("connect to the session bus", err);

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("velmor-desktop"));
    if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    const gchar* const noActions[] = {nullptr};
    GVariant* args = g_variant_new("(susss^asa{sv}i)", kAppName, 0u, "", n.summary.c_str(), n.body.c_str(),
                                   noActions, &hints, -1);
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &err);
    if (!reply) return dbusError("Notify", err);
    g_variant_unref(reply);
    return {};
  }
};

}  // namespace

std::unique_ptr<DesktopNotifier> makeDesktopNotifier() {
  return std::make_unique<DbusNotifier>();
}

}  // namespace velmor::platform
