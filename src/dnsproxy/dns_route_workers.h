// The bounded pool where the proxy's blocking route work runs (route.exe, route look-ups,
// gateway pings), so that I/O threads only await it. Include only inside the proxy: Asio.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace vk {

inline constexpr int kDNSRouteWorkerThreads = 8;

class DNSRouteWorkers {
 public:
  explicit DNSRouteWorkers(int threads = kDNSRouteWorkerThreads) : pool_(static_cast<std::size_t>(threads)) {}
  // Waits for the work already given.
  ~DNSRouteWorkers() { pool_.join(); }

  // Waits for the work already given; nothing given later runs. Idempotent.
  void join() {
    joining_ = true;
    pool_.join();
  }
  // Set from the start of join(): work done in steps gives no further step.
  bool joining() const { return joining_.load(); }

  // Runs fn on a worker; the awaiting coroutine resumes on its own executor.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> run(F fn) {
    co_return co_await boost::asio::co_spawn(pool_.get_executor(), invoke(std::move(fn)), boost::asio::use_awaitable);
  }

  boost::asio::thread_pool& pool() { return pool_; }

 private:
  // A plain coroutine, not a capturing lambda: its argument lives in its own frame.
  template <class F>
  static boost::asio::awaitable<std::invoke_result_t<F>> invoke(F fn) {
    co_return fn();
  }

  std::atomic<bool> joining_{false};
  boost::asio::thread_pool pool_;
};

}  // namespace vk
