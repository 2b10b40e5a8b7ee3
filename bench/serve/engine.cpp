// The engine model's equations: the starter, the engine catching and running, its speed, the
// exhaust's temperature and the fuel it burns, one frame at a time.
#include "engine.h"

#include <algorithm>
#include <cmath>

namespace serve {
namespace {

double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }
// Values are kept to these steps, so that a settled engine stops changing its variables.
double rounded(double v, double step) { return std::round(v / step) * step; }

// One step of a first-order lag from `value` towards `target`, kept to steps of `step`. It moves at
// least one step, so that rounding cannot stall it short of the target, and lands exactly on it.
double approach(double value, double target, double share, double step) {
  if (std::abs(target - value) <= step) return target;
  double next = rounded(value + (target - value) * share, step);
  if (std::abs(next - value) < step / 2) next = value + std::copysign(step, target - value);
  return (next - target) * (value - target) <= 0 ? target : next;
}

bool ignition(double key) { return key >= 1 && key <= 4; }

}  // namespace

void EngineModel::on_event(std::uint32_t id, const Read& read) {
  if (id == kStarterEvent && ignition(read(kKey))) crank_left_ = kCrankSeconds;
}

void EngineModel::step(const Read& read, const Write& write) {
  const double dt = kStepSeconds;
  const double throttle = clamp01(read(kThrottle) / 16383);
  const double mixture = clamp01(read(kMixture) / 16383);
  const double key = read(kKey);
  double fuel = 0;
  for (std::uint32_t tank : kFuelTanks) fuel += std::max(0.0, finite_or(read(tank), 0));
  double rpm = std::max(0.0, finite_or(read(kRpm), 0));
  const double egt = finite_or(read(kEgt), 0);  // host units

  // Too lean a mixture takes power away below 60 %, and none burns below 5 %.
  const double burning = clamp01((mixture - 0.05) / 0.55);
  const bool can_run = ignition(key) && fuel > 0 && burning > 0;
  const bool cranked = crank_left_ > 0;
  if (cranked) {
    crank_left_ = std::max(0.0, crank_left_ - dt);
    if (can_run && rpm >= kCatchRpm) running_ = true;
  }
  if (!can_run) running_ = false;

  double target = 0;
  if (running_) {
    target = (kIdleRpm + (kFullRpm - kIdleRpm) * throttle) * burning;
    if (target < kCrankRpm) running_ = false;  // too lean to keep turning
  }
  if (!running_) target = crank_left_ > 0 ? kCrankRpm : 0;
  rpm = approach(rpm, target, 1 - std::exp(-dt / kRpmSeconds), kRpmStep);

  // Exhaust: ambient plus up to 130 °C with power, hottest at 40 % mixture, cooler either side.
  const double power = running_ ? rpm / kFullRpm : 0;
  const double heat = 1 - 0.5 * std::abs(mixture - 0.4) / 0.6;
  const double egt_target_c = kAmbientC + 130 * power * heat;
  const double egt_next = approach(egt, egt_target_c * kHostUnitsPerC, 1 - std::exp(-dt / kEgtSeconds), kEgtStep);

  // Fuel flow in US gallons an hour, from all tanks that hold fuel, evenly.
  if (running_) {
    const double flow = (2 + 10 * throttle) * (0.5 + 0.5 * mixture);
    double burn = flow * dt / 3600;
    int holding = 0;
    for (std::uint32_t tank : kFuelTanks) holding += finite_or(read(tank), 0) > 0;
    for (std::uint32_t tank : kFuelTanks) {
      const double held = finite_or(read(tank), 0);
      if (held > 0) write(tank, std::max(0.0, held - burn / holding));
    }
  }

  write(kRpm, rpm);
  write(kEgt, egt_next);
  // The starter is spring-loaded: the key comes back from start to BEIDE once cranking ends,
  // whether the engine caught or not, and at once above the threshold where the host owns the key.
  if (key == 4 && (crank_left_ == 0 || rpm > kHostOwnsKeyRpm)) write(kKey, 3);
}

}  // namespace serve
