// The contract check itself, on small hand-made contracts and catalogues: which disagreements it
// names, which layouts it refuses, and the event-name check on the bus.
#include "app/bridge/contract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/event_bus.h"

namespace velmor::bridge {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

// Two app operations with no provider and one window operation; an argument reads "name: type",
// with "?" marking it optional, and each event maps to a payload type.
constexpr const char* kSmallContract = R"({
  "operations": {
    "GetA": { "args": [], "result": "string" },
    "SetB": { "args": ["value: integer", "label?: string"], "result": "null" },
    "Shown": { "provider": "window", "args": ["on: boolean"], "result": "null" }
  },
  "events": { "thing:done": "null", "thing:progress": { "percent": "integer" } }
})";

// Every handler returns null; only the registered names matter to the mismatch check.
Catalogue catalogueOf(std::initializer_list<const char*> names) {
  Catalogue c;
  for (const char* n : names) c.add(n, [](const Args&) -> Result<json> { return json(nullptr); });
  return c;
}

TEST(ContractMismatches, NameEveryOperationRegisteredButNotListedAndListedButNotRegistered) {
  const Contract contract = Contract::parse(kSmallContract).value();
  const Providers appOnly = {Provider::kApp};
  const Providers both = {Provider::kApp, Provider::kWindow};
  struct Case {
    const char* what;
    Catalogue catalogue;
    Providers providers;
    std::vector<std::string> expected;
  };
  // Window operations are expected only when kWindow is among the providers, yet a registered
  // window operation is not reported as extra when only the app is checked. Names compare
  // case-sensitively, and both kinds of mismatch come out merged in name order.
  const Case cases[] = {
      {"all of the app's, no window", catalogueOf({"GetA", "SetB"}), appOnly, {}},
      {"all of both", catalogueOf({"GetA", "SetB", "Shown"}), both, {}},
      {"a window operation while only the app is checked",
       catalogueOf({"GetA", "SetB", "Shown"}),
       appOnly,
       {}},
      {"window expected but absent",
       catalogueOf({"GetA", "SetB"}),
       both,
       {"Shown: in the contract but not registered"}},
      {"one missing", catalogueOf({"GetA"}), appOnly, {"SetB: in the contract but not registered"}},
      {"one extra",
       catalogueOf({"GetA", "SetB", "Extra"}),
       appOnly,
       {"Extra: registered but not in the contract"}},
      {"names are exact",
       catalogueOf({"getA", "SetB"}),
       appOnly,
       {"GetA: in the contract but not registered", "getA: registered but not in the contract"}},
      {"both ways, in name order",
       catalogueOf({"Zed", "SetB", "Alpha"}),
       both,
       {"Alpha: registered but not in the contract", "GetA: in the contract but not registered",
        "Shown: in the contract but not registered", "Zed: registered but not in the contract"}},
      {"empty catalogue",
       Catalogue{},
       appOnly,
       {"GetA: in the contract but not registered", "SetB: in the contract but not registered"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // ElementsAreArray also compares order, so the sorted order of the messages is part of what is
    // tested.
    EXPECT_THAT(contractMismatches(contract, c.catalogue, c.providers), ElementsAreArray(c.expected));
  }
}

TEST(ContractParse, RefusesLayoutsTheUiGeneratorCouldNotReadEither) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A missing "operations" key is reported as "operations must be an object", and a text that
  // fails to parse reads the same as valid JSON that is not an object.
  const Case cases[] = {
      {"[]", "not a JSON object"},
      {"{", "not a JSON object"},
      {R"({"events": {}})", "operations must be an object"},
      {R"({"operations": {}, "events": []})", "events must be an object"},
      {R"({"operations": {"A": {"result": "null"}}, "events": {}})", "operation A: args must be a list"},
      {R"({"operations": {"A": {"args": ["x"], "result": "null"}}, "events": {}})",
       "must read \"name: type\""},
      {R"({"operations": {"A": {"args": ["x?: string", "y: string"], "result": "null"}}, "events": {}})",
       "operation A: optional arguments must come last"},
      {R"({"operations": {"A": {"args": []}}, "events": {}})", "operation A: result must be a type"},
      {R"({"operations": {"A": {"args": [], "result": "null", "provider": "tray"}}, "events": {}})",
       "operation A: unknown provider \"tray\""},
      {R"({"operations": {}, "events": {"e": 3}})", "event \"e\" must have a payload type"},
  };
  // Only a substring is matched, so messages may carry more context, such as the operation name
  // around the "name: type" complaint.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Contract::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.errorText(), HasSubstr(c.error));
  }
  auto ok = Contract::parse(kSmallContract);
  ASSERT_TRUE(ok) << ok.errorText();
  // Parsed operations map each name to its provider; operations without "provider" are app ones,
  // as the mismatch cases rely on.
  EXPECT_EQ(ok->operations.at("Shown"), Provider::kWindow);
  EXPECT_THAT(ok->events, ElementsAre("thing:done", "thing:progress"));
}

// The built-in contract text must itself pass the same parser the hand-made ones go through.
TEST(BuiltInContract, ParsesAndKnowsTheEventsTheBusChecksAgainst) {
  auto parsed = Contract::parse(builtInContractText());
  ASSERT_TRUE(parsed) << parsed.errorText();
  EXPECT_FALSE(builtInContract().operations.empty());
  // Event names match exactly: a case change or an empty name is not in the contract.
  EXPECT_TRUE(isContractEvent("ws:status"));
  EXPECT_FALSE(isContractEvent("ws:Status"));
  EXPECT_FALSE(isContractEvent(""));

  // A bus built with a checker records names the checker rejects; "session:ended" is absent from
  // the list below, so the built-in contract has it.
  EventBus bus(isContractEvent);
  std::vector<std::string> delivered;
  bus.subscribe([&](const std::string& name, const json&) { delivered.push_back(name); });
  // "made:up" is emitted twice, to show that repeats are recorded only once.
  for (const char* name : {"ws:status", "made:up", "session:ended", "made:up", "other:one"}) bus.emit(name);
  // Unlisted names still reach listeners; each is recorded once.
  EXPECT_EQ(delivered.size(), 5u);
  // Unlisted names are still delivered to listeners; the checker only records them.
  EXPECT_THAT(bus.unlistedNames(), ElementsAre("made:up", "other:one"));
  // A bus built without a checker records nothing as unlisted.
  EventBus unchecked;
  unchecked.emit("made:up");
  EXPECT_THAT(unchecked.unlistedNames(), IsEmpty());
}

}  // namespace
}  // namespace velmor::bridge
