// Desktop notifications reach the session's notification service over D-Bus: a private bus
// (a real dbus-daemon), the program's notifier as the client, and a service on that bus that
// records what the desktop would show. The incoming-request notification follows the user's setting
// at the moment each request arrives.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/app/incoming_alerts.h"
#include "app/bridge/event_bus.h"
#include "app/internal/config/config.h"
#include "app/platform/desktop_notifier.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

// Holds one recorded Notify call: the fields the tests compare, plus whether the suppress-sound
// hint was true.
struct Shown {
  std::string app, summary, body;
  bool suppressSound = false;
};

// This declares the Notify signature: app name, replaces id, icon, summary, body, actions, hints
// and timeout, returning an id. onCall's format string must follow this order.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// The desktop's notification service as far as these tests need it: it owns the well-known name
// on the bus and records each Notify call, on a GLib loop of its own.
class NotificationService {
 public:
  // The constructor blocks until the loop thread has either claimed the name or failed, so ok() is
  // settled on return. ready lives on this frame, which works because run touches it only to set
  // it, before get returns.
  explicit NotificationService(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ok_ = started.get();
  }
  ~NotificationService() {
    // loop_ is written before ready is set, so it is visible here. If startup failed, run has
    // already returned and join only reaps the thread.
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }

  bool waitShown(std::size_t n, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mu_);
    // The predicate form also covers calls that arrived before waiting and spurious wakeups. A
    // false result means fewer than n calls arrived within the limit.
    return cv_.wait_for(lock, limit, [&] { return shown_.size() >= n; });
  }
  std::vector<Shown> shown() {
    // A copy is taken under the lock because onCall appends on the service thread.
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  void run(const std::string& address, std::promise<bool>& ready) {
    GMainContext* ctx = g_main_context_new();
    // With a private context as thread default, the connection and the registered object dispatch
    // on this thread's loop instead of the global default context.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    // These flags make it a regular bus client that authenticates and says Hello, which
    // RequestName needs.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationService::onCall, nullptr, nullptr, {}};
    bool ok = bus && node &&
              g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr) > 0;
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // A failed or timed-out call leaves reply at 0, so it also counts as failure.
      guint32 reply = 0;
      if (r) {
        g_variant_get(r, "(u)", &reply);
        g_variant_unref(r);
      }
      ok = reply == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    }
    // ready is set on every path so the constructor can never wait forever, and the loop runs only
    // when the name is owned.
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    // Cleanup runs after the loop quits or after a failed start. The connection is released before
    // the context it dispatched on.
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* s = static_cast<NotificationService*>(self);
    if (g_strcmp0(method, "Notify") != 0) return;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    gboolean suppress = FALSE;
    // A missing hint leaves suppress FALSE.
    g_variant_lookup(hints, "suppress-sound", "b", &suppress);
    {
      std::lock_guard lock(s->mu_);
      s->shown_.push_back({app, summary, body, suppress == TRUE});
    }
    // Waiters are woken after the lock is released, so they can take it at once.
    s->cv_.notify_all();
    g_variant_unref(actions);
    g_variant_unref(hints);
    // The reply's single uint matches the declared out argument.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Shown> shown_;
};

// A session bus of its own for each test, announced to the notifier the way a desktop session does.
class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // --print-address=1 writes the bus address to stdout, where waitForLine picks up the line
    // starting with "unix:". Exporting it makes this bus the session bus for the notifier.
    bus_ = std::make_unique<ChildProcess>(
        VELMOR_DBUS_DAEMON, std::map<std::string, std::string>{},
        std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=1"});
    address_ = bus_->waitForLine("unix:", 10s);
    ASSERT_FALSE(address_.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    // The address is unset before the daemon stops, so nothing later sees an address that no
    // longer answers.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus_) bus_->stop();
  }

  std::unique_ptr<ChildProcess> bus_;
  std::string address_;
};

TEST_F(DesktopNotifierTest, TheServiceShowsTheNotificationWithoutASoundOfItsOwn) {
  // The service must own the name before notify is called. silent must arrive as the
  // suppress-sound hint, and the app name is filled in by the notifier, not passed by the caller.
  NotificationService service(address_);
  ASSERT_TRUE(service.ok());
  auto notifier = platform::makeDesktopNotifier();
  auto st = notifier->notify({.summary = "Incoming connection", .body = "someone", .silent = true});
  ASSERT_TRUE(st) << st.errorText();
  ASSERT_TRUE(service.waitShown(1));
  const auto shown = service.shown();
  EXPECT_EQ(shown[0].app, "VelmorAI Remote Desktop");
  EXPECT_EQ(shown[0].summary, "Incoming connection");
  EXPECT_EQ(shown[0].body, "someone");
  EXPECT_TRUE(shown[0].suppressSound);
}

TEST_F(DesktopNotifierTest, NoServiceOrNoBusIsAClearError) {
  auto notifier = platform::makeDesktopNotifier();
  // The bus runs but nothing owns the notification name, so the Notify call itself fails, and its
  // error carries the method prefix.
  auto st = notifier->notify({.summary = "s", .body = "b"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.errorText().starts_with("desktop notification: Notify: ")) << st.errorText();

  // With neither the bus address nor XDG_RUNTIME_DIR set, there is no session bus to find. The
  // runtime dir is restored before the assertions, so a failure cannot leave it unset for later
  // tests.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const char* run = getenv("XDG_RUNTIME_DIR");
  const std::string savedRun = run ? run : "";
  unsetenv("XDG_RUNTIME_DIR");
  st = notifier->notify({.summary = "s", .body = "b"});
  if (!savedRun.empty()) setenv("XDG_RUNTIME_DIR", savedRun.c_str(), 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.errorText(), "desktop notification: no session bus");
}

TEST(IncomingRequestNotification, FollowsTheSettingAndNamesTheRequester) {
  config::UserSettings on;
  on.notifyIncoming = true;
  config::UserSettings off;
  off.notifyIncoming = false;
  struct Case {
    const char* name;
    const config::UserSettings& settings;
    nlohmann::json payload;
    std::optional<std::string> body;
  };
  // The nine-digit ID is grouped in threes, and an ID that is already grouped is kept as is. The
  // setting being off, a non-object payload, or a missing or non-string requester gives no
  // notification, while a non-string mode does not stop it.
  const Case cases[] = {
      {"asked to confirm",
       on,
       {{"fromDeviceID", "123456789"}, {"mode", "confirm"}},
       "123-456-789 wants to connect to this device. Open the window to accept or reject."},
      {"notifications off", off, {{"fromDeviceID", "123456789"}, {"mode", "confirm"}}, std::nullopt},
      {"no requester", on, {{"mode", "confirm"}}, std::nullopt},
      {"requester not text", on, {{"fromDeviceID", 5}}, std::nullopt},
      {"mode not text",
       on,
       {{"fromDeviceID", "123-456-789"}, {"mode", 3}},
       "123-456-789 wants to connect to this device. Open the window to accept or reject."},
      {"not an object", on, nlohmann::json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto n = incomingRequestNotification(c.settings, c.payload);
    ASSERT_EQ(n.has_value(), c.body.has_value()) << c.name;
    if (!n) continue;
    EXPECT_EQ(n->summary, "Incoming connection") << c.name;
    EXPECT_EQ(n->body, *c.body) << c.name;
    EXPECT_TRUE(n->silent) << c.name;
  }
}

// The program's wiring: each request on the event bus is shown or not by the setting of that moment.
TEST_F(DesktopNotifierTest, IncomingRequestsOnTheBusFollowTheSettingOfTheirMoment) {
  NotificationService service(address_);
  ASSERT_TRUE(service.ok());
  TempDir data;
  // Config keeps its user settings under the temporary data directory.
  auto config = std::make_shared<config::Config>("http://127.0.0.1:9", data.path());
  bridge::EventBus events;
  subscribeIncomingAlerts(events, {.config = config, .notifier = platform::makeDesktopNotifier()});

  auto settings = config->getUserSettings();
  settings.notifyIncoming = false;
  ASSERT_TRUE(config->updateUserSettings(settings));
  // Each emit is judged by the setting at that moment. The first request comes while notifications
  // are off, and chat:message is not a request, so only 222 and 444 should be shown.
  events.emit("incoming:request", {{"fromDeviceID", "111111111"}, {"mode", "confirm"}});
  settings.notifyIncoming = true;
  ASSERT_TRUE(config->updateUserSettings(settings));
  events.emit("incoming:request", {{"fromDeviceID", "222222222"}, {"mode", "confirm"}});
  events.emit("chat:message", {{"fromDeviceID", "333333333"}});

  events.emit("incoming:request", {{"fromDeviceID", "444444444"}, {"mode", "confirm"}});

  ASSERT_TRUE(service.waitShown(2));
  std::vector<std::string> requesters;
  // Delivery order is not relied on. The first 11 characters of each body, the grouped requester
  // ID, are sorted before comparing.
  for (const auto& s : service.shown()) requesters.push_back(s.body.substr(0, 11));
  std::sort(requesters.begin(), requesters.end());
  EXPECT_EQ(requesters, (std::vector<std::string>{"222-222-222", "444-444-444"}));
}

}  // namespace
}  // namespace velmor::test
