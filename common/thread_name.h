// Names the calling thread for debuggers, crash reports and process listings. Linux keeps at most
// 15 bytes of the name; Windows (10 1607 and later) keeps it whole and ignores it before that.
#pragma once

#include <string_view>

namespace velmor {

void setCurrentThreadName(std::string_view name);

}  // namespace velmor
