// Input events: JSON decoding and dispatch to the injector.
#include <gtest/gtest.h>

#include "app/internal/input/dispatch.h"
#include "app/internal/input/event.h"
#include "tests/fakes/recording_injector.h"

namespace velmor::input {
namespace {

TEST(DecodeEvent, ReadsEveryFieldTheUiWrites) {
  // The y value is written as the integer 1 and must still decode to the double 1.0, while deltaY
  // keeps both its sign and its fraction.
  auto e = decodeEvent(R"({"type":"mousedown","x":0.25,"y":1,"button":2,"key":"KeyA","deltaY":-120.5})");
  ASSERT_TRUE(e) << e.errorText();
  EXPECT_EQ(*e,
            (Event{.type = "mousedown", .x = 0.25, .y = 1.0, .button = 2, .key = "KeyA", .deltaY = -120.5}));
}

TEST(DecodeEvent, MissingNullAndUnknownKeysReadAsZero) {
  struct Case {
    const char* json;
    Event want;
  };
  // An absent key and an explicit null both leave the field at its Event{} default. Keys the
  // decoder does not know, including "Type" with a different case and the array under "extra", are
  // skipped rather than rejected.
  for (const auto& c : {Case{R"({})", Event{}},
                        Case{R"({"type":"keydown","key":"Enter"})", Event{.type = "keydown", .key = "Enter"}},
                        Case{R"({"type":"wheel","deltaY":40})", Event{.type = "wheel", .deltaY = 40}},
                        Case{R"({"type":null,"x":null,"button":null})", Event{}},
                        Case{R"({"type":"mousemove","x":0.5,"y":0.5,"extra":[1,2],"Type":"ignored"})",
                             Event{.type = "mousemove", .x = 0.5, .y = 0.5}}}) {
    auto e = decodeEvent(c.json);
    ASSERT_TRUE(e) << c.json << ": " << e.errorText();
    EXPECT_EQ(*e, c.want) << c.json;
  }
}

TEST(DecodeEvent, RejectsWhatDoesNotDecode) {
  // Each input fails for one reason. It is either not JSON, cut short, a top-level value that is
  // not an object, or a known key holding the wrong JSON type. A button of 1.5 or one too large
  // for the field is refused, not truncated or wrapped.
  for (const char* bad : {"", "not json", "{\"type\":", "[1,2]", "\"mousemove\"", "42", "null",
                          R"({"type":5})", R"({"x":"0.5"})", R"({"button":1.5})", R"({"button":"1"})",
                          R"({"button":99999999999})", R"({"key":true})", R"({"deltaY":{}})"}) {
    EXPECT_FALSE(decodeEvent(bad)) << bad;
  }
}

TEST(DispatchInput, RoutesEachTypeToItsInjection) {
  struct Case {
    Event event;
    std::vector<std::string> calls;
  };
  // The expected strings are the recording injector's log entries. Mouse down and up pass only the
  // button and direction, not x and y. An unknown type such as "click", or the empty default
  // event, makes no call at all.
  const std::vector<Case> cases = {
      {{.type = "mousemove", .x = 0.5, .y = 0.25}, {"move 0.500000 0.250000"}},
      {{.type = "mousedown", .x = 0.1, .y = 0.1, .button = 2}, {"button 2 down"}},
      {{.type = "mouseup", .x = 0.1, .y = 0.1}, {"button 0 up"}},
      {{.type = "keydown", .key = "KeyA"}, {"key KeyA down"}},
      {{.type = "keyup", .key = "NumpadEnter"}, {"key NumpadEnter up"}},
      {{.type = "wheel", .deltaY = -120}, {"wheel -120.000000"}},
      {{.type = "click", .x = 0.5, .y = 0.5}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    test::RecordingInjector inj;
    dispatchInput(inj, c.event);
    EXPECT_EQ(inj.calls(), c.calls) << c.event.type;
  }
}

// With every injection failing, dispatchInput still returns normally, and each event still makes
// exactly one attempt.
TEST(DispatchInput, DiscardsInjectionErrors) {
  test::RecordingInjector inj;
  inj.fail = true;
  dispatchInput(inj, {.type = "keydown", .key = "KeyA"});
  dispatchInput(inj, {.type = "mousemove", .x = 0.5, .y = 0.5});
  EXPECT_EQ(inj.calls().size(), 2u);
}

}  // namespace
}  // namespace velmor::input
