/*
 * Converts between RFC 3339 text and Timestamp by counting calendar days in 400-year eras of
 * 146097 days. parseRfc3339 reads the fields strictly in order, with digits and expect advancing
 * one shared position, checks their ranges, then subtracts the offset from the local time to get
 * Unix seconds. formatRfc3339 adds the offset back, splits the result into days and seconds of the
 * day with floorDiv, and rebuilds the date with civilFromDays.
 */
#include "app/internal/book/rfc3339.h"

#include <cstdio>

namespace velmor::book {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (valid for every year of four digits).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February and its leap day end the year. Worked: 1970-01-01
  // gives y=1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of daysFromCivil: 0 gives 1970-01-01 and -1 gives 1969-12-31.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity, unlike C++'s truncating /: floorDiv(-1, 86400) is -1, so the
// second before 1970 falls on the previous day.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Timestamp Timestamp::fromSystem(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Flooring keeps nanos in range before 1970: -1 ns becomes second -1 plus 999,999,999 nanos.
  const int64_t s = floorDiv(ns, 1'000'000'000);
  return Timestamp{s, static_cast<int32_t>(ns - s * 1'000'000'000), 0};
}

std::optional<Timestamp> parseRfc3339(std::string_view s) {
  size_t p = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, p, 4, year) || !expect(s, p, '-') || !digits(s, p, 2, month) || !expect(s, p, '-') ||
      !digits(s, p, 2, day) || !expect(s, p, 'T') || !digits(s, p, 2, hour) || !expect(s, p, ':') ||
      !digits(s, p, 2, minute) || !expect(s, p, ':') || !digits(s, p, 2, second)) {
    return std::nullopt;
  }
  // Four digits keep the year in 0..9999. 2023-02-29 fails here while 2024-02-29 passes, and
  // second 60 is refused.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  int32_t nanos = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t n = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      if (++n > 9) return std::nullopt;
      nanos = nanos * 10 + (s[p++] - '0');
    }
    if (n == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" reads 5 from one digit and becomes 500,000,000.
    for (; n < 9; ++n) nanos *= 10;
  }
  int32_t offset = 0;
  if (expect(s, p, 'Z')) {
    offset = 0;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    const int sign = s[p++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // "+02:00" gives 7200 and "-05:30" gives -19800. The offset is kept so formatting writes the
    // same zone back.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  const int64_t local =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
      int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return Timestamp{local - offset, nanos, offset};
}

std::string formatRfc3339(const Timestamp& t) {
  const int64_t local = t.unixSeconds + t.offsetSeconds;
  // Example: unixSeconds -1 with offset 0 gives days -1 and secs 86399, which is
  // 1969-12-31T23:59:59Z.
  const int64_t days = floorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  if (c.year < 0 || c.year > 9999) return {};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(c.year), c.month, c.day, static_cast<long long>(secs / 3600),
                        static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(t.nanos));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    const int32_t off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+',
                  static_cast<int>(off / 3600), static_cast<int>(off / 60 % 60));
    out += buf;
  }
  return out;
}

}  // namespace velmor::book
