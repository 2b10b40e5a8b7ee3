// How a panel meets FlightGear: which property drives each panel variable (with scale and offset),
// which property writes each host event makes, and which writes are made once on connecting. It is
// data, read from the panel file's "flightgear" section; this unit turns FlightGear's values into
// variable values (held to the variable's bounds, with the reason when a value had to be held) and
// events into writes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "panel_variable.h"

namespace serve {

// One term of a panel variable: offset + scale × the property's value (offset alone without a
// property). Several terms for one variable add up.
struct VariableSource {
  std::uint32_t token = 0;
  std::optional<std::string> property;  // normalised (see normal_property)
  double scale = 1;
  double offset = 0;
};

// A property write. `value` is a fixed value, or the event's parameter / divisor when empty, then
// held within [min, max]. With `hold_seconds`, `then` is written that many seconds later.
struct PropertyWrite {
  std::string property;
  std::optional<nlohmann::json> value;  // a number or true/false
  double divisor = 1;
  double min = -1e15;
  double max = 1e15;
  std::optional<double> hold_seconds;
  nlohmann::json then;  // written after hold_seconds
};

struct EventWrites {
  std::uint32_t id = 0;
  std::vector<PropertyWrite> writes;  // empty: the event reaches FlightGear nowhere
};

struct FlightGearMapping {
  std::vector<VariableSource> variables;
  std::vector<EventWrites> events;
  std::vector<PropertyWrite> on_connect;

  const EventWrites* event(std::uint32_t id) const;
  // Every property the variables read, once each, in the order first named.
  std::vector<std::string> properties() const;
};

// Limits of the section, stated once.
inline constexpr std::size_t kMaxFlightGearSources = 256;
inline constexpr std::size_t kMaxFlightGearWrites = 16;  // per event, and on connecting
inline constexpr std::size_t kMaxPropertyPathBytes = 256;
inline constexpr double kMaxHoldSeconds = 60;

// A property path as FlightGear names it back: absolute, with every "[0]" index left out
// ("/engines/engine[0]/rpm" is "/engines/engine/rpm"). Empty when the path is not one: it must
// start with '/', and hold only letters, digits, '-', '_', '.', '/' and bracketed whole indices.
std::string normal_property(const std::string& path);

// A value FlightGear sent, as a number: numbers as they are, true 1, false 0, a string that is
// wholly a number that number; anything else is not a number (NaN).
double property_number(const nlohmann::json& value);

// A panel variable's value from the latest values of its properties.
struct HeldValue {
  double value = 0;
  std::string problem;  // empty when the value was taken as it is
  double sum = 0;       // what FlightGear's values gave, before holding (NaN when not a number)
};
// `latest` holds the latest value of each property heard from; terms of properties not heard from
// yet count nothing. A value that is not a number becomes the variable's minimum, one beyond its
// bounds is held at the nearer bound, and `problem` says so.
HeldValue variable_value(const PanelVariable& variable, const std::vector<const VariableSource*>& sources,
                         const std::map<std::string, double>& latest);

// A number as the notes show it: up to six significant digits.
std::string shown(double v);

// The value a write sends for an event with this parameter.
nlohmann::json write_value(const PropertyWrite& write, double parameter);

}  // namespace serve
