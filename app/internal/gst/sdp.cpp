#include "app/internal/gst/sdp.h"

#include <algorithm>
#include <span>

namespace velmor::gst {
namespace {

// Value of the first "a=<name>:<value>" among the lines.
std::optional<std::string> attribute(std::span<const std::string_view> lines, std::string_view name) {
  const std::string prefix = "a=" + std::string(name) + ":";
  for (std::string_view line : lines) {
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> sdpLines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    const auto nl = sdp.find('\n');
    std::string_view line = sdp.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    sdp.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::vector<std::string_view>> mediaSections(std::string_view sdp) {
  std::vector<std::vector<std::string_view>> sections;
  for (std::string_view line : sdpLines(sdp)) {
    if (line.starts_with("m=")) sections.emplace_back();
    if (!sections.empty()) sections.back().push_back(line);
  }
  return sections;
}

unsigned mediaSectionCount(std::string_view sdp) {
  return static_cast<unsigned>(mediaSections(sdp).size());
}

std::optional<std::string> midOfMediaSection(std::string_view sdp, unsigned index) {
  const auto sections = mediaSections(sdp);
  if (index >= sections.size()) return std::nullopt;
  return attribute(sections[index], "mid");
}

std::optional<unsigned> mediaSectionOfMid(std::string_view sdp, std::string_view mid) {
  const auto sections = mediaSections(sdp);
  for (unsigned i = 0; i < sections.size(); ++i) {
    for (std::string_view line : sections[i]) {
      if (line.starts_with("a=mid:") && line.substr(6) == mid) return i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> iceUfragOfMediaSection(std::string_view sdp, unsigned index) {
  const auto sections = mediaSections(sdp);
  if (index < sections.size()) {
    if (auto v = attribute(sections[index], "ice-ufrag")) return v;
  }
  const auto lines = sdpLines(sdp);
  const auto firstSection =
      std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("m="); });
  return attribute(std::span<const std::string_view>(lines.begin(), firstSection), "ice-ufrag");
}

std::optional<std::string> ufragOfCandidate(std::string_view candidate) {
  // Extension attributes follow the eight fixed fields as name/value pairs separated by spaces.
  std::vector<std::string_view> fields;
  while (!candidate.empty()) {
    const auto sp = candidate.find(' ');
    if (sp != 0) fields.push_back(candidate.substr(0, sp));
    if (sp == std::string_view::npos) break;
    candidate.remove_prefix(sp + 1);
  }
  for (size_t i = 8; i + 1 < fields.size(); ++i) {
    if (fields[i] == "ufrag") return std::string(fields[i + 1]);
  }
  return std::nullopt;
}

}  // namespace velmor::gst
