/*
 * Marks descriptors close-on-exec and closes every descriptor from a bound upward, using
 * close_range and falling back to closing them one at a time.
 */
#include "common/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

namespace velmor {

void markCloseOnExec(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFD);
  // The flag is set only when missing, and the other descriptor flags are kept.
  if (flags >= 0 && !(flags & FD_CLOEXEC)) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void closeDescriptorsFrom(int first) {
  if (::close_range(static_cast<unsigned>(first), UINT_MAX, 0) == 0) return;
  // Kernels before 5.9: every possible descriptor, one by one.
  const long max = ::sysconf(_SC_OPEN_MAX);
  // When sysconf reports no limit (-1), 65536 is used as the bound.
  for (long fd = first; fd < (max > 0 ? max : 65536); ++fd) (void)::close(static_cast<int>(fd));
}

}  // namespace velmor
