// Which way a display is copied: desktop duplication (DXGI) where the system offers it, GDI otherwise.
// Duplication is cheaper and sees what GDI may miss, but it can be taken away at any moment (a mode
// change, the secure desktop of a UAC prompt or the lock screen, a full-screen program) and some
// systems have none at all (remote sessions, old drivers, Wine). This class holds the rules and no
// system call, so they are tested with fakes:
//   - a system without duplication is asked once; GDI from then on;
//   - a lost duplication is reopened at the next frame; one that fails to open is tried again after
//     kDuplicationRetry, GDI meanwhile, so a secure desktop costs no more than one attempt a second;
//   - duplication reports changes only: with nothing new the last frame is handed out again;
//   - a display switch (other bounds) closes the duplication of the previous display.
// Not thread-safe: the capturer calls it under its own lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/platform/capturer.h"
#include "common/image.h"
#include "common/result.h"

namespace velmor::platform::win {

inline constexpr std::chrono::milliseconds kDuplicationRetry{1000};

enum class DuplicationStatus {
  kFrame,     // a new picture
  kNoChange,  // nothing moved since the last picture
  kLost,      // the system took the duplication away; open a new one
  kFailed,    // any other failure
};

struct DuplicationGrab {
  DuplicationStatus status = DuplicationStatus::kFailed;
  Image image;        // with kFrame
  std::string error;  // with kLost and kFailed
};

// Duplication of one display, opened for its bounds.
class Duplication {
 public:
  virtual ~Duplication() = default;
  virtual DuplicationGrab next() = 0;
};

struct DuplicationOpen {
  std::unique_ptr<Duplication> duplication;
  bool unsupported = false;  // the system has no duplication at all: never ask again
  std::string error;
};

class CaptureSwitch {
 public:
  using Clock = std::chrono::steady_clock;
  using OpenDuplication = std::function<DuplicationOpen(const MonitorBounds&)>;
  using GdiGrab = std::function<Result<Image>(const MonitorBounds&)>;

  // Without `openDuplication` every frame comes from GDI.
  CaptureSwitch(OpenDuplication openDuplication, GdiGrab gdiGrab)
      : openDuplication_(std::move(openDuplication)), gdiGrab_(std::move(gdiGrab)) {}

  Result<Image> frame(const MonitorBounds& bounds, Clock::time_point now);

  // Closes the duplication; the next frame opens one again.
  void reset();

  bool duplicating() const { return duplication_ != nullptr; }
  bool duplicationUnsupported() const { return unsupported_; }
  // Why the last attempt to duplicate failed ("" when none did), for the log.
  const std::string& lastDuplicationError() const { return lastError_; }

 private:
  void dropDuplication(Clock::time_point retryAt, std::string error);

  OpenDuplication openDuplication_;
  GdiGrab gdiGrab_;
  std::unique_ptr<Duplication> duplication_;
  MonitorBounds duplicated_;
  Image last_;
  bool unsupported_ = false;
  Clock::time_point retryAt_{};
  std::string lastError_;
};

}  // namespace velmor::platform::win
