// Process-wide JSON-lines logger: one object per line on stdout with "time", "level", "msg",
// then the attributes in the order given. Messages below the minimum level (INFO) are dropped.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <nlohmann/json_fwd.hpp>

namespace velmor::log {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

using Attr = std::pair<std::string_view, nlohmann::json>;

void setMinLevel(Level level);
bool enabled(Level level);
void write(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});

// Formats one record without writing it; exposed for tests.
std::string format(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                   std::initializer_list<Attr> attrs);

inline void debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  write(Level::kDebug, msg, attrs);
}
inline void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  write(Level::kInfo, msg, attrs);
}
inline void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  write(Level::kWarn, msg, attrs);
}
inline void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  write(Level::kError, msg, attrs);
}

// Durations are logged as whole nanoseconds.
template <class Rep, class Period>
long long ns(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace velmor::log
