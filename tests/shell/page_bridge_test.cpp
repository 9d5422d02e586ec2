// The window's bridge transport without a page: call messages in, answers and events out through
// the message signal, always on the GUI thread, and nothing left behind once the object is gone.
#include "app/shell/page_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/bridge/protocol.h"

namespace velmor::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture for PageBridge tests, fed directly without a page. Each test builds its own bridge over
// the fixture's catalogue and event bus.
class PageBridgeTest : public ::testing::Test {
 protected:
  // One QCoreApplication for the whole suite, since Qt allows only one per process. argc and argv
  // are static because the application keeps referring to them while it lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char arg0[] = "page_bridge_test";
    static char* argv[] = {arg0, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Echo returns the text of its first argument, Fail always returns an error, and Slow blocks its
  // caller for 300 ms before answering.
  void SetUp() override {
    catalogue_.add("Echo", [](const bridge::Args& a) -> Result<json> { return json(a.text(0)); });
    catalogue_.add("Fail",
                   [](const bridge::Args&) -> Result<json> { return Error{"not connected to server"}; });
    catalogue_.add("Slow", [](const bridge::Args&) -> Result<json> {
      std::this_thread::sleep_for(300ms);
      return json(1);
    });
  }

  // Collects the bridge's messages, and whether each arrived on the GUI thread.
  void listen(PageBridge& b) {
    // Using the bridge as the context object removes this connection when the bridge is destroyed,
    // which the late-answer test relies on.
    QObject::connect(&b, &PageBridge::message, &b, [this](const QString& text) {
      received_.push_back(json::parse(text.toStdString()));
      offGuiThread_ += QThread::currentThread() != app_->thread();
    });
  }

  // Delivers queued events in 20 ms slices until `count` messages are in, and returns false once
  // `limit` has passed without them.
  bool spinUntil(size_t count, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer t;
    t.start();
    while (received_.size() < count) {
      if (t.elapsed() > limit.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  static QCoreApplication* app_;
  bridge::Catalogue catalogue_;
  bridge::EventBus events_;
  std::vector<json> received_;
  int offGuiThread_ = 0;
};

QCoreApplication* PageBridgeTest::app_ = nullptr;

TEST_F(PageBridgeTest, AnswersCallsWithResultOrErrorText) {
  PageBridge b(catalogue_, events_);
  listen(b);
  b.send(R"({"id":7,"call":"Echo","args":["hi"]})");
  b.send(R"({"id":8,"call":"Fail","args":[]})");
  ASSERT_TRUE(spinUntil(2));
  std::map<int, json> byId;
  // The two answers may come back in either order, so they are matched by id.
  for (const auto& m : received_) byId[m["id"].get<int>()] = m;
  EXPECT_EQ(byId[7], json::parse(R"({"id":7,"ok":true,"result":"hi"})"));
  EXPECT_EQ(byId[8], json::parse(R"({"id":8,"ok":false,"error":"not connected to server"})"));
  EXPECT_EQ(offGuiThread_, 0);
}

TEST_F(PageBridgeTest, ForwardsEventsFromAnyThread) {
  PageBridge b(catalogue_, events_);
  listen(b);
  // Both events are emitted from another thread, and the thread is joined before spinning. They
  // must still reach the listener on the GUI thread, in the order emitted.
  std::thread([this] {
    events_.emit("ws:status", {{"connected", true}});
    events_.emit("tray:open-settings");
  }).join();
  ASSERT_TRUE(spinUntil(2));
  EXPECT_EQ(received_[0], json::parse(bridge::encodeEvent("ws:status", {{"connected", true}})));
  EXPECT_EQ(received_[1], json::parse(R"({"event":"tray:open-settings","payload":null})"));
  EXPECT_EQ(offGuiThread_, 0);
}

// The bridge is destroyed while Slow is still sleeping, and an event is emitted after that.
// Spinning for 700 ms outlasts Slow's 300 ms, so a late answer would have been delivered if
// anything still forwarded it.
TEST_F(PageBridgeTest, LateAnswersAndEventsAfterTheObjectIsGoneAreDropped) {
  {
    PageBridge b(catalogue_, events_);
    listen(b);
    b.send(R"({"id":1,"call":"Slow","args":[]})");
  }
  events_.emit("ws:status", {{"connected", false}});
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 700) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(received_.empty());
}

}  // namespace
}  // namespace velmor::shell
