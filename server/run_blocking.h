// Runs a blocking call (a store query) on a thread pool and resumes the awaiting coroutine on its own
// executor afterwards, so network threads never wait for the database.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmor::server {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> runBlocking(boost::asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F&>;
  // co_spawn needs a default-constructible result; the optional carries values that are not.
  std::optional<R> out = co_await boost::asio::co_spawn(
      pool, [&f]() -> boost::asio::awaitable<std::optional<R>> { co_return std::optional<R>(f()); },
      boost::asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace velmor::server
