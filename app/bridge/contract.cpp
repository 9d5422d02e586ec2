/*
 * Parses the contract JSON and compares it with a catalogue. parse checks the top-level object,
 * then each operation's argument list, result type and provider, then each event's payload, and it
 * stops at the first problem. builtInContract parses the compiled-in text once, and
 * isContractEvent reads from it. contractMismatches reports operations that are registered but not
 * listed, and listed operations of the given providers that are not registered.
 */
#include "app/bridge/contract.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/log.h"

namespace velmor::bridge {
namespace {

using nlohmann::json;

bool isTypeText(const json& t) {
  // A type is either a non-empty string or an object; an empty string, a number or null is not a
  // type.
  return (t.is_string() && !t.get_ref<const std::string&>().empty()) || t.is_object();
}

// "name: type", or "name?: type" for an argument that may be left out.
Status checkArguments(const std::string& op, const json& args) {
  if (!args.is_array()) return Error{"operation " + op + ": args must be a list"};
  bool optionalSeen = false;
  for (const auto& a : args) {
    // A non-string argument becomes empty text, which has no colon and is rejected just below.
    const std::string text = a.is_string() ? a.get<std::string>() : std::string();
    const auto colon = text.find(':');
    // Example: "id: string" has its colon at 2 and passes; ": string" has it at 0 and "id:" ends
    // with it, so both fail.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) {
      return Error{"operation " + op + ": argument " + a.dump() + " must read \"name: type\""};
    }
    // Example: in "x?: int" the character before the colon is '?', so the argument is optional;
    // from then on every argument must be optional.
    const bool optional = text[colon - 1] == '?';
    if (optionalSeen && !optional) {
      return Error{"operation " + op + ": optional arguments must come last"};
    }
    optionalSeen = optionalSeen || optional;
  }
  return {};
}

Result<Provider> providerOf(const std::string& op, const json& entry) {
  const auto it = entry.find("provider");
  // A missing provider means the application.
  if (it == entry.end() || *it == "app") return Provider::kApp;
  if (*it == "window") return Provider::kWindow;
  return Error{"operation " + op + ": unknown provider " + it->dump()};
}

}  // namespace

Result<Contract> Contract::parse(std::string_view text) {
  // Passing false for exceptions makes bad text come back as a discarded value instead of a thrown
  // error.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{"contract: not a JSON object"};
  const auto ops = doc.find("operations");
  const auto events = doc.find("events");
  if (ops == doc.end() || !ops->is_object()) return Error{"contract: operations must be an object"};
  if (events == doc.end() || !events->is_object()) return Error{"contract: events must be an object"};

  Contract c;
  for (const auto& [name, entry] : ops->items()) {
    if (name.empty() || !entry.is_object()) {
      return Error{"contract: operation \"" + name + "\" must be an object"};
    }
    // A missing "args" gives null, which is not an array, so it is rejected.
    if (auto st = checkArguments(name, entry.value("args", json())); !st) return wrap("contract", st.error());
    if (!entry.contains("result") || !isTypeText(entry["result"])) {
      return Error{"contract: operation " + name + ": result must be a type"};
    }
    auto provider = providerOf(name, entry);
    if (!provider) return wrap("contract", provider.error());
    c.operations.emplace(name, *provider);
  }
  for (const auto& [name, payload] : events->items()) {
    if (name.empty() || !isTypeText(payload)) {
      return Error{"contract: event \"" + name + "\" must have a payload type"};
    }
    c.events.insert(name);
  }
  return c;
}

const Contract& builtInContract() {
  // A function-local static is initialised once, on first use, and is thread-safe.
  static const Contract contract = [] {
    auto parsed = Contract::parse(builtInContractText());
    if (parsed) return std::move(parsed).value();
    log::error("bridge contract", {{"err", parsed.errorText()}});
    // If parsing fails the contract is empty, so isContractEvent answers false for every name.
    return Contract{};
  }();
  return contract;
}

bool isContractEvent(std::string_view name) {
  return builtInContract().events.contains(name);
}

std::vector<std::string> contractMismatches(const Contract& contract, const Catalogue& catalogue,
                                            const Providers& providers) {
  // The two checks below cannot both hit the same name, so each operation gives at most one line,
  // and the report comes out sorted.
  std::map<std::string, std::string> lines;  // by operation name, so the report reads in order
  for (const auto& name : catalogue.names()) {
    if (!contract.operations.contains(name)) lines[name] = name + ": registered but not in the contract";
  }
  for (const auto& [name, provider] : contract.operations) {
    // Operations belonging to providers not passed in may be unregistered without a report, for
    // example window operations when only kApp is given.
    const bool expected = std::find(providers.begin(), providers.end(), provider) != providers.end();
    if (expected && !catalogue.has(name)) lines[name] = name + ": in the contract but not registered";
  }
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (auto& [_, line] : lines) out.push_back(std::move(line));
  return out;
}

std::vector<std::string> contractMismatches(const Catalogue& catalogue, const Providers& providers) {
  return contractMismatches(builtInContract(), catalogue, providers);
}

size_t logContractMismatches(const Catalogue& catalogue, const Providers& providers) {
  const auto mismatches = contractMismatches(catalogue, providers);
  for (const auto& m : mismatches) log::error("bridge contract mismatch", {{"what", m}});
  return mismatches.size();
}

}  // namespace velmor::bridge
