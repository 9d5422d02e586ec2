// Parsing JSON that comes from outside with a nesting limit. The parser itself is iterative, but
// copying and dumping a value recurse once per level, so a few hundred kilobytes of brackets
// would overflow a thread's stack wherever the value is passed on. Nothing we exchange nests
// anywhere near the limit.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::json {

inline constexpr int kMaxDepth = 64;

// Like Json::parse(text, nullptr, false): the result is discarded when the text is not JSON, and
// also when arrays and objects nest deeper than `maxDepth`. Nothing deeper is ever built.
template <class Json = nlohmann::json>
Json parseLimited(std::string_view text, int maxDepth = kMaxDepth) {
  bool tooDeep = false;
  typename Json::parser_callback_t limit = [&tooDeep, maxDepth](int depth, typename Json::parse_event_t event,
                                                                Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= maxDepth) {
      tooDeep = true;
      return false;  // skipped, not built
    }
    return !tooDeep;
  };
  Json j = Json::parse(text, limit, false);
  if (tooDeep) return Json(nlohmann::detail::value_t::discarded);
  return j;
}

}  // namespace velmor::json
