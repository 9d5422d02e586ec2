// The tray's menu and click handling, on Qt's offscreen platform (no tray host, as on a bare X
// server: the icon object and its menu still exist).
#include "app/shell/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>

namespace velmor::shell {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture, so every counter and `copied_` start at zero, while the one
// QApplication is shared by the whole suite and is created before any Tray.
class TrayTest : public ::testing::Test {
 protected:
  // The platform variable must be set before QApplication is constructed, because the platform
  // plugin is picked there; argc and argv are static because QApplication keeps using them for its
  // whole lifetime.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char arg0[] = "tray_test";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
  }
  // Runs after the last test of the suite, once every Tray built on this application is gone.
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Runs the event loop until `done` or the time limit.
  template <class F>
  static bool spinUntil(F done, std::chrono::milliseconds limit = 3s) {
    // The condition is checked before each round, so one that is already true returns at once
    // without pumping events; each round handles events for at most 20 ms, so the limit can be
    // overshot by about one round.
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > limit.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  // Only the deviceId hook is locked, because the test changes deviceId_ while the Tray's timer
  // polls it; idReads_ counts those polls so a test can tell whether polling goes on. Until
  // setDeviceId is called, the hook returns an empty string.
  TrayHooks hooks() {
    return {
        .deviceId =
            [this] {
              std::lock_guard lock(mu_);
              ++idReads_;
              return deviceId_;
            },
        .showWindow = [this] { ++shows_; },
        .openSettings = [this] { ++settings_; },
        .quit = [this] { ++quits_; },
        .copyText = [this](const std::string& text) { copied_.push_back(text); },
    };
  }
  void setDeviceId(std::string id) {
    std::lock_guard lock(mu_);
    deviceId_ = std::move(id);
  }
  int idReads() {
    std::lock_guard lock(mu_);
    return idReads_;
  }

  static QApplication* app_;
  std::mutex mu_;
  std::string deviceId_;
  int idReads_ = 0;
  int shows_ = 0;
  int settings_ = 0;
  int quits_ = 0;
  std::vector<std::string> copied_;
};

QApplication* TrayTest::app_ = nullptr;

// The title and tooltip strings are compared exactly, so any change to the menu texts must be made
// here too.
TEST_F(TrayTest, MenuHasFourItemsWithSeparatorsInOrder) {
  Tray tray(hooks());
  ASSERT_NE(tray.icon(), nullptr);
  EXPECT_EQ(tray.icon()->toolTip(), "VelmorAI Remote Desktop");
  EXPECT_FALSE(tray.icon()->icon().isNull());
  // Asking for a 16x16 pixmap checks that the icon really renders at tray size, not just that an
  // icon object exists.
  EXPECT_EQ(tray.icon()->icon().pixmap(16, 16).size(), QSize(16, 16));
  EXPECT_EQ(tray.icon()->contextMenu(), tray.menu());

  struct Row {
    const char* title;
    const char* tooltip;
  };
  const Row expected[] = {
      {"My ID: \u2026", "Click to copy device ID"},
      {"Open", "Show window"},
      {"Settings", "Open Settings"},
      {"Quit VelmorAI Remote Desktop", "Exit"},
  };
  const auto actions = tray.menu()->actions();
  // Seven actions means four items with a separator between each pair: items sit at indices 0, 2,
  // 4 and 6, and separators at 1, 3 and 5.
  ASSERT_EQ(actions.size(), 7);
  for (int i = 0; i < actions.size(); ++i) {
    if (i % 2 == 1) {
      EXPECT_TRUE(actions[i]->isSeparator()) << i;
      continue;
    }
    // Index i / 2 maps the even action indices 0, 2, 4 and 6 to rows 0 to 3.
    const Row& row = expected[i / 2];
    EXPECT_FALSE(actions[i]->isSeparator()) << i;
    EXPECT_EQ(actions[i]->text().toStdString(), row.title);
    EXPECT_EQ(actions[i]->toolTip().toStdString(), row.tooltip);
  }
  EXPECT_TRUE(tray.menu()->toolTipsVisible());
}

// Indices 2, 4 and 6 are Open, Settings and Quit; the final check shows that Quit did not also
// call showWindow.
TEST_F(TrayTest, ItemsCallTheirHooks) {
  Tray tray(hooks());
  const auto actions = tray.menu()->actions();
  actions[2]->trigger();
  EXPECT_EQ(shows_, 1);
  actions[4]->trigger();
  EXPECT_EQ(settings_, 1);
  actions[6]->trigger();
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(shows_, 1);
}

TEST_F(TrayTest, CopyingTheDeviceIdBeforeItIsKnownDoesNothing) {
  Tray tray(hooks());
  QAction* idItem = tray.menu()->actions()[0];
  // The hook still returns an empty id here, so nothing is copied.
  idItem->trigger();
  EXPECT_TRUE(copied_.empty());
  setDeviceId("123456789");
  idItem->trigger();
  EXPECT_EQ(copied_, std::vector<std::string>{"123456789"});
}

TEST_F(TrayTest, TitleShowsTheDeviceIdOnceKnownAndStopsPolling) {
  Tray tray(hooks());
  QAction* idItem = tray.menu()->actions()[0];
  // At least two reads proves the title is polled repeatedly rather than read once at
  // construction.
  ASSERT_TRUE(spinUntil([&] { return idReads() >= 2; })) << "the title timer does not poll";
  EXPECT_EQ(idItem->text().toStdString(), "My ID: \u2026");

  setDeviceId("987654321");
  ASSERT_TRUE(spinUntil([&] { return idItem->text() == "My ID: 987654321"; }));
  const int reads = idReads();
  // This condition is never true, so the call just runs events for 1.2 s; its false result is
  // ignored on purpose.
  spinUntil([] { return false; }, 1200ms);
  EXPECT_EQ(idReads(), reads) << "polling goes on after the title was set";
}

TEST_F(TrayTest, QuickSecondLeftClickShowsTheWindow) {
  std::atomic<int64_t> nowMs{1000};
  // The injected clock turns the millisecond counter into nanoseconds, so the click timing can be
  // stepped exactly without waiting.
  Tray tray(hooks(), [&] { return std::chrono::nanoseconds(std::chrono::milliseconds(nowMs.load())); });

  tray.activate(QSystemTrayIcon::Trigger);
  // The clock goes from 1000 ms to 1399 ms: 399 ms after the Trigger, inside the double-click
  // window.
  nowMs += 399;
  // Qt reports the second press of a quick pair as DoubleClick.
  tray.activate(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(shows_, 1);

  // The next Trigger is at 1799 ms, 400 ms after the last left click at 1399 ms, and that is not
  // counted as a double click.
  nowMs += 400;
  tray.activate(QSystemTrayIcon::Trigger);
  EXPECT_EQ(shows_, 1) << "400 ms apart is not a double click";

  // Right and middle clicks are not left clicks and leave the last left click alone.
  nowMs += 100;
  tray.activate(QSystemTrayIcon::Context);
  tray.activate(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(shows_, 1);
  // Context and MiddleClick came at 1899 ms; this Trigger at 1999 ms is 200 ms after the left
  // click at 1799 ms, so it shows the window.
  nowMs += 100;
  tray.activate(QSystemTrayIcon::Trigger);
  EXPECT_EQ(shows_, 2);
}

}  // namespace
}  // namespace velmor::shell
