#include "app/bridge/protocol.h"

#include "common/json_parse.h"

namespace velmor::bridge {
namespace {

using nlohmann::json;

std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string answer(const json& id, const Result<json>& r) {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["ok"] = r.ok();
  if (r.ok()) {
    out["result"] = r.value();
  } else {
    out["error"] = r.errorText();
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Only these are echoed: anything else could be as large or as deep as the message itself.
bool echoableId(const json& id) {
  return id.is_number() || id.is_string();
}

// What can be told about a message that is not parsed: the id of its outer object, if it has one
// worth echoing, and whether it nests past the limit. It reads the text once, building nothing
// but the id, so it copes with any size and depth; it stops at the first syntax error or, when
// asked, as soon as the id is known.
class Outline {
 public:
  static Outline of(const std::string& text, bool stopAtId) {
    Outline o(stopAtId);
    json::sax_parse(text, &o);
    return o;
  }

  const json& id() const { return id_; }
  bool tooDeep() const { return maxDepth_ > velmor::json::kMaxDepth; }

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return scalar(v); }
  bool string(json::string_t& v) { return scalar(v); }
  bool binary(json::binary_t&) { return scalar(nullptr); }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (depth_ == 1) idNext_ = (k == "id");
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  explicit Outline(bool stopAtId) : stopAtId_(stopAtId) {}

  template <class V>
  bool scalar(V&& v) {
    if (depth_ != 1 || !idNext_) return true;
    idNext_ = false;
    id_ = json(std::forward<V>(v));
    if (!echoableId(id_)) id_ = nullptr;
    return !stopAtId_;
  }
  bool open() {
    if (depth_ == 1 && idNext_) {
      idNext_ = false;
      id_ = nullptr;
    }
    ++depth_;
    if (depth_ > maxDepth_) maxDepth_ = depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  const bool stopAtId_;
  int depth_ = 0;
  int maxDepth_ = 0;
  bool idNext_ = false;  // the last key of the outer object was "id"
  json id_;
};

}  // namespace

std::string encodeEvent(const std::string& name, const nlohmann::json& payload) {
  return "{\"event\":" + dump(name) + ",\"payload\":" + dump(payload) + "}";
}

void dispatchMessage(const Catalogue& catalogue, CallPool& pool, const std::string& text,
                     const std::function<void(std::string)>& reply) {
  if (text.size() > kMaxMessageBytes) {
    reply(answer(Outline::of(text, true).id(),
                 Error{"invalid message: larger than " + std::to_string(kMaxMessageBytes) + " bytes"}));
    return;
  }
  // Nothing nested deeper than the limit is built: copying or dumping such a value recurses once
  // per level, and a few hundred kilobytes of brackets would overflow the stack.
  json msg = velmor::json::parseLimited(text);
  if (msg.is_discarded()) {
    const Outline outline = Outline::of(text, false);
    reply(
        answer(outline.id(), Error{outline.tooDeep() ? "invalid message: nested deeper than " +
                                                           std::to_string(velmor::json::kMaxDepth) + " levels"
                                                     : std::string("invalid message")}));
    return;
  }
  if (!msg.is_object()) {
    reply(answer(nullptr, Error{"invalid message"}));
    return;
  }
  json id = nullptr;
  if (auto it = msg.find("id"); it != msg.end() && !it->is_null()) {
    if (!echoableId(*it)) {
      reply(answer(nullptr, Error{"invalid message: id must be a number or a text"}));
      return;
    }
    id = std::move(*it);
  }
  auto call = msg.find("call");
  if (call == msg.end() || !call->is_string()) {
    reply(answer(id, Error{"invalid message: missing call"}));
    return;
  }
  json args = json::array();
  if (auto it = msg.find("args"); it != msg.end() && !it->is_null()) args = std::move(*it);
  const std::string name = call->get<std::string>();
  const CallOrder order = catalogue.orderOf(name);
  const bool taken = pool.trySubmit([&catalogue, name, args = std::move(args), id,
                                     reply] { reply(answer(id, catalogue.call(name, args))); },
                                    order);
  if (!taken) reply(answer(id, Error{name + ": " + std::string(kBridgeBusy)}));
}

}  // namespace velmor::bridge
