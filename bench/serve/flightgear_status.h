// What the panel says about FlightGear: the bridge's state as the page shows it, and the notes on
// values beyond their variables' bounds. Pure functions of what the bridge knows, kept apart from
// the connection so that each wording and each threshold is decided in one place.
//
// States: "connecting" (never reached yet), "reconnecting" (no connection, no value ever),
// "loading" (connected, FlightGear not ready or no usable value yet: its values are not taken),
// "live" (ready and its values flowing), "stale" (the last value is old: connection lost, or
// FlightGear silent). `level` colours the header: "ok" live, "warn" on the way or stale for less
// than kFlightGearRedSeconds, "bad" stale for longer.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flightgear_mapping.h"

namespace serve {

struct PanelVariable;

inline constexpr int kFlightGearQuietSeconds = 2;  // connected and live, no value this long: stale
inline constexpr int kFlightGearRedSeconds = 10;   // stale this long: shown red

struct BridgeFacts {
  std::string address;  // "HOST:PORT"
  bool connected = false;
  bool tried = false;               // a connection has been tried (and failed or ended)
  bool ready = false;               // FlightGear said its scenery is loaded, on this connection
  bool values = false;              // a usable value arrived since it was ready
  std::optional<long long> age;     // whole seconds since the last usable value, if ever one
  std::string error;                // why the last connection failed or ended
  std::vector<std::uint32_t> owns;  // the variables FlightGear drives (read-only while live)
};

// {"state", "level", "text", "age", "error", "address", "owns"}: `owns` is empty unless live.
nlohmann::json bridge_status(const BridgeFacts& facts);

// Why the page may not set this variable while FlightGear's status is `world` (null when it may):
// a variable FlightGear drives is its own while it is live, as its next value replaces any set here.
std::optional<std::string> world_owns(const nlohmann::json& world, const PanelVariable& variable);

// Notes a variable's leaving its bounds once, and its return once, with the worst value seen
// while it was out; nothing for the values in between, however many and however different.
class BoundsNotes {
 public:
  // The note to make for this value of the variable, if any.
  std::optional<std::string> observe(const PanelVariable& variable, const HeldValue& held);
  // A connection ended: what comes on the next one is judged afresh.
  void forget() { out_.clear(); }

 private:
  struct Out {
    double worst = 0;  // NaN when a value was not a number
  };
  std::map<std::uint32_t, Out> out_;  // the variables out of bounds now
};

}  // namespace serve
