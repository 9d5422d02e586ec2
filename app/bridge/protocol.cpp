#include "app/bridge/protocol.h"

namespace velmor::bridge {
namespace {

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer(const nlohmann::json& id, const Result<nlohmann::json>& r) {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["ok"] = r.ok();
  if (r.ok()) {
    out["result"] = r.value();
  } else {
    out["error"] = r.errorText();
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encodeEvent(const std::string& name, const nlohmann::json& payload) {
  return "{\"event\":" + dump(name) + ",\"payload\":" + dump(payload) + "}";
}

void dispatchMessage(const Catalogue& catalogue, CallPool& pool, const std::string& text,
                     const std::function<void(std::string)>& reply) {
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    reply(answer(nullptr, Error{"invalid message"}));
    return;
  }
  nlohmann::json id = msg.contains("id") ? msg["id"] : nlohmann::json(nullptr);
  auto call = msg.find("call");
  if (call == msg.end() || !call->is_string()) {
    reply(answer(id, Error{"invalid message: missing call"}));
    return;
  }
  nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::array();
  if (args.is_null()) args = nlohmann::json::array();
  const std::string name = call->get<std::string>();
  const CallOrder order = catalogue.orderOf(name);
  const bool taken = pool.trySubmit([&catalogue, name, args = std::move(args), id,
                                     reply] { reply(answer(id, catalogue.call(name, args))); },
                                    order);
  if (!taken) reply(answer(id, Error{name + ": " + std::string(kBridgeBusy)}));
}

}  // namespace velmor::bridge
