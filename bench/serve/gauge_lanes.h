// Where the gauges' modules run: each gauge on a lane of its own (a strand of a pool with a thread
// for each gauge), so that one module is never called from two threads at once, different modules
// run side by side, and a slow gauge delays only itself, never another gauge or the server's
// thread. Placements are asked for whenever the variables change; a lane that is busy places its
// gauge again once free, with the variables as they are then. A gauge whose placement costs more
// than kGaugeFrameBudget waits before the next one, so that it takes at most that share of each
// frame: it is drawn at the rate its cost allows.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <vector>

#include "live_panel.h"

namespace serve {

class GaugeLanes {
 public:
  // `changed` is called on the server's thread whenever a placement came back.
  GaugeLanes(boost::asio::io_context& io, LivePanel& panel, std::function<void()> changed);
  ~GaugeLanes();  // waits for the calls under way
  GaugeLanes(const GaugeLanes&) = delete;
  GaugeLanes& operator=(const GaugeLanes&) = delete;

  // Every gauge placed anew with the variables as they are now, as soon as its lane and budget allow.
  void place_all();
  // Once a frame: starts the placements that waited for their budget.
  void tick();

  // Runs `job` on the gauge's lane; resumes on the server's thread with its result.
  template <class R>
  boost::asio::awaitable<R> run(std::size_t gauge, std::function<R()> job) {
    auto& strand = lanes_.at(gauge).strand;
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
        [&strand](auto handler, std::function<R()> work) {
          boost::asio::post(strand, [handler = std::move(handler), work = std::move(work)]() mutable {
            R result = work();
            const auto back = boost::asio::get_associated_executor(handler);
            boost::asio::post(back, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          });
        },
        boost::asio::use_awaitable, std::move(job));
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Lane {
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
    bool busy = false;    // a placement is under way
    bool wanted = false;  // the variables changed since it began
    Clock::time_point not_before{};
  };

  void pump(std::size_t gauge);
  void placed(std::size_t gauge, Placement placement, Clock::time_point began);

  boost::asio::io_context& io_;
  LivePanel& panel_;
  std::function<void()> changed_;
  boost::asio::thread_pool pool_;
  std::vector<Lane> lanes_;
};

}  // namespace serve
