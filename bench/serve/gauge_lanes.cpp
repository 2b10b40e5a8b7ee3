// The gauges' lanes: each gauge's jobs on a strand of its own, a placement asked for again once the
// lane is free, and a costly gauge held back to its share of each frame.
#include "gauge_lanes.h"

#include <boost/asio/post.hpp>

namespace serve {

namespace asio = boost::asio;

GaugeLanes::GaugeLanes(asio::io_context& io, LivePanel& panel, std::function<void()> changed)
    : io_(io), panel_(panel), changed_(std::move(changed)), pool_(std::max<std::size_t>(1, panel.gauges().size())) {
  for (std::size_t i = 0; i < panel.gauges().size(); ++i) lanes_.push_back({asio::make_strand(pool_.get_executor())});
}

GaugeLanes::~GaugeLanes() {
  pool_.stop();
  pool_.join();
}

void GaugeLanes::place_all() {
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    lanes_[i].wanted = true;
    pump(i);
  }
}

void GaugeLanes::tick() {
  for (std::size_t i = 0; i < lanes_.size(); ++i) pump(i);
}

void GaugeLanes::pump(std::size_t i) {
  Lane& lane = lanes_[i];
  if (lane.busy || !lane.wanted || Clock::now() < lane.not_before) return;
  lane.wanted = false;
  std::function<Placement()> job = panel_.placement_job(i);
  if (!job) return;
  lane.busy = true;
  const Clock::time_point began = Clock::now();
  asio::post(lane.strand, [this, i, job = std::move(job), began] {
    asio::post(io_, [this, i, placement = job(), began]() mutable { placed(i, std::move(placement), began); });
  });
}

void GaugeLanes::placed(std::size_t i, Placement placement, Clock::time_point began) {
  Lane& lane = lanes_[i];
  lane.busy = false;
  const auto cost = placement.cost;
  if (cost > kGaugeFrameBudget) {
    // At most kGaugeFrameBudget of every frame: the next placement waits in proportion.
    lane.not_before = began + std::chrono::duration_cast<Clock::duration>(cost * kFrame.count() /
                                                                          kGaugeFrameBudget.count());
  }
  panel_.placed(i, std::move(placement));
  changed_();
  pump(i);
}

}  // namespace serve
