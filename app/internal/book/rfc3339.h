// RFC 3339 times of the portable book files: "2024-05-06T07:08:09.5Z" or with a "+02:00" offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::book {

struct Timestamp {
  int64_t unixSeconds = 0;
  int32_t nanos = 0;          // 0 to 999,999,999
  int32_t offsetSeconds = 0;  // of the zone it was written in; 0 is written "Z"

  // The zero value is the first instant of year 1, as a missing time reads.
  static Timestamp zero() { return Timestamp{-62135596800, 0, 0}; }
  static Timestamp fromUnix(int64_t seconds) { return Timestamp{seconds, 0, 0}; }
  static Timestamp fromSystem(std::chrono::system_clock::time_point t);
  // Whole seconds, rounded down.
  int64_t toUnix() const { return unixSeconds; }

  bool operator==(const Timestamp&) const = default;
};

// Date, "T", time, an optional fraction of 1 to 9 digits, then "Z" or a "+hh:mm"/"-hh:mm" offset.
std::optional<Timestamp> parseRfc3339(std::string_view text);

// In the zone it was read in, the fraction without trailing zeros (none at all when zero).
// Empty when the year does not fit four digits.
std::string formatRfc3339(const Timestamp& t);

}  // namespace velmor::book
