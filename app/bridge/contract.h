// The bridge contract (app/bridge/contract.json, compiled in): every operation the UI may call and
// every event the backend sends it. The UI's typed client is generated from the same file, so a
// catalogue that agrees with the contract is one the UI can use without surprises.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/catalogue.h"
#include "common/result.h"

namespace velmor::bridge {

// Who registers an operation: the application always, the desktop window only while it runs.
enum class Provider { kApp, kWindow };
using Providers = std::vector<Provider>;

struct Contract {
  std::map<std::string, Provider, std::less<>> operations;
  std::set<std::string, std::less<>> events;

  // Checks the layout the UI's generator relies on too: operations with an argument list (optional
  // arguments last) and a result, events with a payload, known providers.
  static Result<Contract> parse(std::string_view text);
};

// The text of app/bridge/contract.json as it was when the program was built.
std::string_view builtInContractText();
// The built-in contract, parsed once; empty (and logged) if the file did not parse, which the
// bridge's tests rule out.
const Contract& builtInContract();
bool isContractEvent(std::string_view name);

// One line per disagreement, sorted by operation name: operations of `catalogue` the contract does
// not list, and operations the contract gives to one of `providers` that `catalogue` lacks.
std::vector<std::string> contractMismatches(const Contract& contract, const Catalogue& catalogue,
                                            const Providers& providers);
// The same against the built-in contract.
std::vector<std::string> contractMismatches(const Catalogue& catalogue,
                                            const Providers& providers = {Provider::kApp, Provider::kWindow});

// For start-up: logs each mismatch against the built-in contract as an error; returns their count.
size_t logContractMismatches(const Catalogue& catalogue, const Providers& providers);

}  // namespace velmor::bridge
