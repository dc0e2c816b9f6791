// Runs a coroutine to completion on a thread pool for tests, rethrowing its exception.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

namespace orvalis::testing {

template <class Awaitable>
auto run_async(boost::asio::thread_pool& pool, Awaitable aw,
               std::chrono::seconds deadline = std::chrono::seconds(60)) {
  auto fut = boost::asio::co_spawn(pool, std::move(aw), boost::asio::use_future);
  if (fut.wait_for(deadline) != std::future_status::ready) {
    throw std::runtime_error("coroutine did not finish before the deadline");
  }
  return fut.get();
}

}  // namespace orvalis::testing
