// The text messages of the "files" channel: one JSON object each. Keys are written in a fixed
// order and every key but "type" is left out when it holds its zero value, so a failed "verify"
// carries no "ok" at all. Binary messages on the channel are raw file bytes and never pass here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmor::filetransfer {

// Message types.
inline constexpr std::string_view kOffer = "offer";
inline constexpr std::string_view kAccept = "accept";
inline constexpr std::string_view kReject = "reject";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kVerify = "verify";
inline constexpr std::string_view kPull = "pull";
inline constexpr std::string_view kLs = "ls";
inline constexpr std::string_view kLsResult = "ls-result";

// One entry of a folder listing; all four keys are always written.
struct FileEntry {
  std::string name;  // without folders
  int64_t size = 0;
  bool isDir = false;
  int64_t modAt = 0;  // Unix seconds

  bool operator==(const FileEntry&) const = default;
};

struct ControlMessage {
  std::string type;
  std::string reqID;
  std::string path;
  std::vector<FileEntry> entries;
  std::string id;
  std::string name;
  int64_t size = 0;
  std::string sha256;
  std::string reason;
  bool ok = false;
  // "ls-result" only: the listing was cut to fit one message. Written last, so that readers which
  // do not know it see the usual keys in their usual order.
  bool partial = false;

  bool operator==(const ControlMessage&) const = default;
};

nlohmann::ordered_json toJson(const FileEntry& e);
nlohmann::ordered_json toJson(const ControlMessage& m);
std::string encode(const ControlMessage& m);
// Fails for text that is not a JSON object, or that holds a value of the wrong type.
Result<ControlMessage> decodeFileControl(std::string_view text);

}  // namespace velmor::filetransfer
