/*
 * Drops every dash and space from a typed ID, keeping other characters in order.
 */
#include "proto/device_id.h"

namespace velmor::proto {

std::string normalizeDeviceId(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    if (c != '-' && c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace velmor::proto
