// The signalling WebSocket session, started from an HTTP upgrade request on /ws/signaling.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "server/net_context.h"

namespace velmor::server {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Takes over the stream; the session keeps itself alive until the connection ends.
void startWsSession(PlainStream stream, UpgradeRequest req, NetContext& ctx);
void startWsSession(TlsStream stream, UpgradeRequest req, NetContext& ctx);

}  // namespace velmor::server
