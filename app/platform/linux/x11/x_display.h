// Owning handle of an Xlib connection, and the error trap that turns X protocol errors into values.
// Private to the X11 library.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/linux/x11/x_headers.h"

#include "common/result.h"

namespace velmor::platform::x11 {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens `name`, or $DISPLAY when empty.
Result<DisplayPtr> openDisplay(std::string_view name);

// While alive, X protocol errors raised on this thread are recorded here instead of reaching the
// default Xlib handler, which would end the process. Errors raised on other threads, outside any
// trap, still go to the handler that was installed before ours.
class ErrorTrap {
 public:
  ErrorTrap();
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for every request sent so far to be processed (XSync), then returns the first error as
  // text ("BadMatch (invalid parameter attributes)"), or nothing.
  std::optional<std::string> sync(Display* display);
  // The first error seen so far, without a round trip: enough after calls that wait for a reply.
  const std::optional<std::string>& error() const { return first_; }

 private:
  friend int trapHandler(Display*, XErrorEvent*);
  ErrorTrap* outer_;
  std::optional<std::string> first_;
};

}  // namespace velmor::platform::x11
