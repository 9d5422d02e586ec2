/*
 * Reads SqlRows cells: a row or column out of range throws through at(), and a NULL cell gives
 * empty text or no integer.
 */
#include "server/sql_connection.h"

#include <charconv>

namespace velmor::server {

const std::string& SqlRows::text(size_t row, size_t col) const {
  static const std::string kEmpty;
  const auto& cell = rows.at(row).at(col);
  return cell ? *cell : kEmpty;
}

std::optional<int64_t> SqlRows::integer(size_t row, size_t col) const {
  const auto& cell = rows.at(row).at(col);
  if (!cell) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(cell->data(), cell->data() + cell->size(), v);
  // The whole cell must parse, so "12x", " 12" and out-of-range numbers all give nothing.
  if (ec != std::errc() || end != cell->data() + cell->size()) return std::nullopt;
  return v;
}

}  // namespace velmor::server
