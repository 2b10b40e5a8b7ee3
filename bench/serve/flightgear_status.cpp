// The bridge's state as the page shows it, and the notes on values beyond their bounds.
#include "flightgear_status.h"

#include <cmath>

#include "panel_file.h"

namespace serve {

using nlohmann::json;

json bridge_status(const BridgeFacts& f) {
  // Every text begins with this prefix, for example "FlightGear at HOST:PORT: live", so the page
  // names the bridge in each state.
  const std::string where = "FlightGear at " + f.address + ": ";
  // Age and error go out as null when absent. `owns` starts as an empty array and is filled only
  // in the live branch, so no other state reports driven variables.
  json status = {{"address", f.address},
                 {"age", f.age ? json(*f.age) : json(nullptr)},
                 {"error", f.error.empty() ? json(nullptr) : json(f.error)},
                 {"owns", json::array()}};
  // Dereferences f.age, so it is called only in branches where an age is known.
  const auto stale = [&](const std::string& tail) {
    status["state"] = "stale";
    // Example: an age of 12 s gives "bad" and an age of 3 s gives "warn", against
    // kFlightGearRedSeconds of 10.
    status["level"] = *f.age >= kFlightGearRedSeconds ? "bad" : "warn";
    status["text"] = where + "stale, the last value is " + std::to_string(*f.age) + " s old" + tail;
  };
  if (!f.connected) {
    // A lost connection that once delivered a value is reported as stale with its age, not as
    // reconnecting.
    if (f.age) {
      stale("; reconnecting");
    } else {
      status["state"] = f.tried ? "reconnecting" : "connecting";
      status["level"] = "warn";
      status["text"] = where + (f.tried ? "reconnecting" : "connecting");
    }
  } else if (!f.ready || !f.values) {
    status["state"] = "loading";
    status["level"] = "warn";
    status["text"] = where + (f.ready ? "connected, waiting for its first values"
                                      : "connected, waiting for FlightGear to load (its scenery and flight model)");
    // While connected, the last connection's failure no longer applies, so the error is cleared
    // here and in the two branches below.
    status["error"] = nullptr;
  } else if (f.age && *f.age >= kFlightGearQuietSeconds) {
    stale(", FlightGear is silent");
    status["error"] = nullptr;
  } else {
    status["state"] = "live";
    status["level"] = "ok";
    status["text"] = where + "live";
    status["error"] = nullptr;
    status["owns"] = f.owns;
  }
  return status;
}

std::optional<std::string> world_owns(const json& world, const PanelVariable& variable) {
  // A status without an `owns` list puts no limit on the page. bridge_status fills that list only
  // while live, so any other state lets every variable be set.
  if (!world.is_object() || !world.contains("owns")) return std::nullopt;
  for (const json& owned : world.at("owns")) {
    // Compares the JSON number in the list with the variable's token.
    if (owned == variable.token) {
      return "variable " + std::to_string(variable.token) + " (" + variable.name +
             ") is FlightGear's while it is live: FlightGear's next value would replace it; change it in FlightGear";
    }
  }
  return std::nullopt;
}

namespace {

// How far a value is beyond the bounds; a value that is not a number is the farthest.
double beyond(const PanelVariable& v, double value) {
  // NaN counts as infinitely far. Once the worst value is NaN, no later value replaces it, because
  // INFINITY > INFINITY is false.
  if (std::isnan(value)) return INFINITY;
  // Inside the bounds the result is zero or negative. With bounds 0 to 100, 120 gives 20 and -5
  // gives 5.
  return value < v.min ? v.min - value : value - v.max;
}

}  // namespace

std::optional<std::string> BoundsNotes::observe(const PanelVariable& variable, const HeldValue& held) {
  const auto out = out_.find(variable.token);
  // A non-empty problem means this value lies outside the bounds.
  if (!held.problem.empty()) {
    if (out == out_.end()) {
      // This is the first value out of bounds: it becomes the worst so far, and its problem text
      // is the one note for the whole departure.
      out_[variable.token] = {held.sum};
      return held.problem;
    }
    // Only a farther value replaces the worst. With bounds 0 to 100 and a worst of 120, a new 110
    // gives nothing while 130 replaces it.
    if (beyond(variable, held.sum) > beyond(variable, out->second.worst)) out->second.worst = held.sum;
    return std::nullopt;
  }
  // The value is within bounds and none was noted: nothing to say.
  if (out == out_.end()) return std::nullopt;
  const double worst = out->second.worst;
  // Erasing the entry means that the next departure is noted again from its start.
  out_.erase(out);
  return "variable " + std::to_string(variable.token) + " (" + variable.name + "): back within " + shown(variable.min) +
         " to " + shown(variable.max) + " from FlightGear; the worst value while outside was " +
         (std::isnan(worst) ? std::string("not a number") : shown(worst));
}

}  // namespace serve
