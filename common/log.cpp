/*
 * Writes log records as JSON lines to stdout. A process-wide atomic minimum level filters records
 * before they are formatted. format joins strings in a fixed key order and uses nlohmann::json
 * only to escape values. write prints each line under a mutex and flushes it, so lines from
 * different threads do not interleave.
 */
#include "common/log.h"

#include <atomic>
#include <cstdio>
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
  // Reached only for a value outside the enum.
  return "INFO";
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Calendar arithmetic of <chrono> rather than gmtime_r, which not every C library has.
  const auto ns = time_point_cast<nanoseconds>(t);
  // Flooring to days gives midnight UTC, and the rest is split into hours, minutes and seconds.
  // For example, 90061.5 s after the epoch gives 1970-01-02T01:01:01.500000000Z.
  const auto day = floor<days>(ns);
  const year_month_day date(day);
  const hh_mm_ss time(ns - day);
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02lld.%09lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return out;
}

}  // namespace

void setMinLevel(Level level) {
  gMinLevel.store(static_cast<int>(level));
}

bool enabled(Level level) {
  // Compares the numeric values: with the default of 0, kDebug (-4) is dropped and kWarn (4) is
  // kept.
  return static_cast<int>(level) >= gMinLevel.load();
}

std::string format(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                   std::initializer_list<Attr> attrs) {
  // Build the line by hand: nlohmann::json objects sort their keys, and the order is part of the format.
  auto dump = [](const nlohmann::json& j) {
    // Invalid UTF-8 is replaced with U+FFFD instead of throwing.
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
  // The flush after every line makes each record visible at once.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace velmor::log
