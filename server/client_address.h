// The key a client's source address is limited under.
#pragma once

#include <string>
#include <string_view>

namespace velmor::server {

// An IPv4 address as it is (also when it arrives mapped into IPv6); an IPv6 address as its /64 prefix,
// "2001:db8:1:2::/64", since one subscriber is usually handed a whole /64 and could otherwise take a
// fresh address for every attempt. Text that is no address is kept as it is.
std::string clientAddressKey(std::string_view address);

}  // namespace velmor::server
