// Keeping the program's descriptors out of the processes it starts. A child that inherits a
// listening socket keeps its port bound after the program exits, and a backgrounded remote command
// can outlive the program by hours.
#pragma once

namespace velmor {

// Sets FD_CLOEXEC on `fd`, for descriptors opened by libraries that do not ask for it (Asio).
void markCloseOnExec(int fd);

// Closes every descriptor from `first` up, in a child between fork and exec. Async-signal-safe.
void closeDescriptorsFrom(int first);

}  // namespace velmor
