// The warnings and errors a program logged, in short form, to say why a round failed.
#pragma once

#include <string>
#include <vector>

namespace velmor::soak {

// Each WARN or ERROR line of the programs' JSON log as "LEVEL msg key=value ...".
std::vector<std::string> warningsIn(const std::vector<std::string>& lines);

}  // namespace velmor::soak
