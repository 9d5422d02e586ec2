// Messages accepted but whose answers nobody has read yet. The answer is produced while its stream is
// read, so what it needs waits here, screenshot included, until the device that sent the message opens
// the stream once. A lone server keeps them in its memory (a restart loses unread answers, which the
// program shows as an error); instances sharing Redis keep them there, since the request that opens the
// stream may reach another instance than the one that accepted the message.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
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

struct PendingLimits {
  // A program reads its stream at once; what waits longer was abandoned.
  static constexpr Clock::duration kMaxWait = std::chrono::minutes(5);
  static constexpr size_t kPerDevice = 8;
  // Screenshots are the bulk; this bounds what unread ones can hold of the memory they wait in.
  static constexpr size_t kMaxBytes = size_t{128} * 1024 * 1024;

  Clock::duration maxWait = kMaxWait;
  size_t perDevice = kPerDevice;
  size_t maxBytes = kMaxBytes;
};

class PendingAnswerStore {
 public:
  explicit PendingAnswerStore(PendingLimits limits) : limits_(limits) {}
  virtual ~PendingAnswerStore() = default;
  PendingAnswerStore(const PendingAnswerStore&) = delete;
  PendingAnswerStore& operator=(const PendingAnswerStore&) = delete;

  enum class Added { kYes, kDeviceFull, kServerFull };
  // An error only when the store could not be asked; the answer is not kept then.
  virtual Result<Added> add(std::shared_ptr<PendingAnswer> answer, Clock::time_point now) = 0;
  // Takes the answer out when `deviceId` sent it; nothing otherwise, leaving it for its device. Once
  // only, whichever instance asks.
  virtual Result<std::shared_ptr<PendingAnswer>> take(std::string_view messageId, std::string_view deviceId,
                                                      Clock::time_point now) = 0;

  const PendingLimits& limits() const { return limits_; }

 private:
  const PendingLimits limits_;
};

// A lone server's: `now` drives the expiry. Safe from several threads at once.
class MemoryPendingAnswers final : public PendingAnswerStore {
 public:
  explicit MemoryPendingAnswers(PendingLimits limits = {}) : PendingAnswerStore(limits) {}

  Result<Added> add(std::shared_ptr<PendingAnswer> answer, Clock::time_point now) override;
  Result<std::shared_ptr<PendingAnswer>> take(std::string_view messageId, std::string_view deviceId,
                                              Clock::time_point now) override;

 private:
  void prune(Clock::time_point now);
  static size_t bytesOf(const PendingAnswer& a) { return a.text.size() + a.screenshotBase64.size(); }

  std::mutex mu_;
  KeyMap<std::shared_ptr<PendingAnswer>> byId_;
  size_t bytes_ = 0;
};

}  // namespace velmor::server::ai
