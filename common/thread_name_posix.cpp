/*
 * Sets the calling thread's name, keeping only its first 15 bytes.
 */
#include <pthread.h>

#include <string>

#include "common/thread_name.h"

namespace velmor {

void setCurrentThreadName(std::string_view name) {
  pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace velmor
