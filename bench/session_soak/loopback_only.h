// The soak may only send traffic to this machine: it refuses to run while another interface is up.
#pragma once

#include <string>

namespace velmor::soak {

// Empty when every interface that is up is a loopback one and one of them is up; else the reason.
std::string loopbackOnlyProblem();

}  // namespace velmor::soak
