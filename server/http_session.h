// One accepted TCP connection: TLS when configured, then HTTP requests until the peer leaves or asks
// for the signalling WebSocket.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "server/net_context.h"

namespace velmor::server {

void startHttpSession(boost::asio::ip::tcp::socket socket, NetContext& ctx);

}  // namespace velmor::server
