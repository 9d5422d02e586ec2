#include "app/platform/windows/capture_switch.h"

namespace velmor::platform::win {

void CaptureSwitch::reset() {
  duplication_.reset();
  last_ = {};
  retryAt_ = {};
}

void CaptureSwitch::dropDuplication(Clock::time_point retryAt, std::string error) {
  duplication_.reset();
  last_ = {};
  retryAt_ = retryAt;
  lastError_ = std::move(error);
}

Result<Image> CaptureSwitch::frame(const MonitorBounds& bounds, Clock::time_point now) {
  if (duplication_ && !(duplicated_ == bounds)) dropDuplication({}, {});
  if (!duplication_ && openDuplication_ && !unsupported_ && now >= retryAt_) {
    DuplicationOpen opened = openDuplication_(bounds);
    if (opened.duplication) {
      duplication_ = std::move(opened.duplication);
      duplicated_ = bounds;
      last_ = {};
    } else if (opened.unsupported) {
      unsupported_ = true;
      lastError_ = std::move(opened.error);
    } else {
      retryAt_ = now + kDuplicationRetry;
      lastError_ = std::move(opened.error);
    }
  }
  if (duplication_) {
    DuplicationGrab g = duplication_->next();
    switch (g.status) {
      case DuplicationStatus::kFrame:
        last_ = g.image;
        return std::move(g.image);
      case DuplicationStatus::kNoChange:
        if (!last_.empty()) return last_;
        break;  // nothing seen yet on this duplication: GDI gives the picture meanwhile
      case DuplicationStatus::kLost:
        dropDuplication(now, std::move(g.error));
        break;
      case DuplicationStatus::kFailed:
        dropDuplication(now + kDuplicationRetry, std::move(g.error));
        break;
    }
  }
  return gdiGrab_(bounds);
}

}  // namespace velmor::platform::win
