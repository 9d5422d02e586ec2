#include "common/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace velmor::log {
namespace {

std::atomic<int> gMinLevel{static_cast<int>(Level::kInfo)};
std::mutex gWriteMu;

const char* levelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = time_point_cast<seconds>(t);
  const auto frac = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[96];
  std::snprintf(out, sizeof out, "%.*s.%09lldZ", static_cast<int>(n), buf, static_cast<long long>(frac));
  return out;
}

}  // namespace

void setMinLevel(Level level) {
  gMinLevel.store(static_cast<int>(level));
}

bool enabled(Level level) {
  return static_cast<int>(level) >= gMinLevel.load();
}

std::string format(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                   std::initializer_list<Attr> attrs) {
  // Build the line by hand: nlohmann::json objects sort their keys, and the order is part of the format.
  auto dump = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string line = "{\"time\":\"" + rfc3339(t) + "\",\"level\":\"" + levelName(level) +
                     "\",\"msg\":" + dump(nlohmann::json(std::string(msg)));
  for (const auto& [key, value] : attrs) {
    line += ',';
    line += dump(nlohmann::json(std::string(key)));
    line += ':';
    line += dump(value);
  }
  line += "}\n";
  return line;
}

void write(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  if (!enabled(level)) return;
  const std::string line = format(std::chrono::system_clock::now(), level, msg, attrs);
  std::lock_guard lock(gWriteMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace velmor::log
