// Messages accepted but whose answers nobody has read yet. The answer is produced while its stream is
// read, so what it needs waits here, screenshot included, until the device that sent the message opens
// the stream once. Memory only: a restart loses unread answers, which the program shows as an error.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/ai/ai_store.h"
#include "server/rate_limiter.h"

namespace velmor::server::ai {

struct PendingAnswer {
  std::string messageId;
  AiSession session;  // its deviceId is the only reader
  std::string text;
  std::string screenshotMime;  // empty without a screenshot
  std::string screenshotBase64;
  Clock::time_point acceptedAt;
};

class PendingAnswers {
 public:
  // A program reads its stream at once; what waits longer was abandoned.
  static constexpr Clock::duration kMaxWait = std::chrono::minutes(5);
  static constexpr size_t kPerDevice = 8;
  // Screenshots are the bulk; this bounds what unread ones can hold of the server's memory.
  static constexpr size_t kMaxBytes = size_t{128} * 1024 * 1024;

  enum class Added { kYes, kDeviceFull, kServerFull };
  Added add(std::shared_ptr<PendingAnswer> answer, Clock::time_point now);
  // Takes the answer out when `deviceId` sent it; nothing otherwise, leaving it for its device.
  std::shared_ptr<PendingAnswer> take(std::string_view messageId, std::string_view deviceId,
                                      Clock::time_point now);

 private:
  void prune(Clock::time_point now);
  static size_t bytesOf(const PendingAnswer& a) { return a.text.size() + a.screenshotBase64.size(); }

  std::mutex mu_;
  KeyMap<std::shared_ptr<PendingAnswer>> byId_;
  size_t bytes_ = 0;
};

}  // namespace velmor::server::ai
