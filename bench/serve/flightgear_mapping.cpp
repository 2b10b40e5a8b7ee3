// FlightGear's values turned into panel variables (held to their bounds, with the reason) and host
// events into property writes; property paths and values as FlightGear names and sends them.
#include "flightgear_mapping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

namespace serve {
namespace {

// The value property_number gives for anything it cannot read; variable_value looks for it with
// std::isnan.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// Characters allowed in one name of a path; '/' and the bracketed index are handled by
// normal_property.
bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

}  // namespace

// Default stream precision gives six significant digits, so 1234567 shows as 1.23457e+06.
std::string shown(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Linear search; with a repeated id the first entry wins, and an unknown id gives nullptr.
const EventWrites* FlightGearMapping::event(std::uint32_t id) const {
  for (const EventWrites& e : events) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Fixed terms (no property) are skipped; the find keeps each property once, in the order first
// named.
std::vector<std::string> FlightGearMapping::properties() const {
  std::vector<std::string> out;
  for (const VariableSource& source : variables) {
    if (source.property && std::find(out.begin(), out.end(), *source.property) == out.end()) {
      out.push_back(*source.property);
    }
  }
  return out;
}

std::string normal_property(const std::string& path) {
  // A size of at least 2 rejects "/" alone.
  if (path.size() < 2 || path.size() > kMaxPropertyPathBytes || path[0] != '/') return {};
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    // Reached after an index as well, so "/a[1]b" is rejected: an index must end the path or be
    // followed by '/'.
    if (path[i] != '/') return {};
    out += '/';
    ++i;
    const std::size_t name_start = i;
    while (i < path.size() && name_character(path[i])) out += path[i++];
    if (i == name_start) return {};  // an empty name: "//" or a trailing '/'
    if (i < path.size() && path[i] == '[') {
      const std::size_t close = path.find(']', i);
      // "[]" is rejected, and close - i > 6 allows at most five digits, so stoul cannot overflow.
      if (close == std::string::npos || close == i + 1 || close - i > 6) return {};
      const std::string index = path.substr(i + 1, close - i - 1);
      if (index.find_first_not_of("0123456789") != std::string::npos) return {};
      const unsigned long number = std::stoul(index);
      // "[0]" is dropped and leading zeros go, so "/engines/engine[0]/rpm" gives
      // "/engines/engine/rpm" and "[01]" gives "[1]".
      if (number != 0) out += "[" + std::to_string(number) + "]";
      i = close + 1;
    }
  }
  return out;
}

double property_number(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    double v = 0;
    const char* end = text.data() + text.size();
    // from_chars neither skips spaces nor takes a leading '+', and the whole text must be used, so
    // " 5" or "5x" is NaN.
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    if (error == std::errc() && stop == end && !text.empty()) return v;
  }
  return kNotANumber;
}

HeldValue variable_value(const PanelVariable& variable, const std::vector<const VariableSource*>& sources,
                         const std::map<std::string, double>& latest) {
  double sum = 0;
  std::string unreadable;
  for (const VariableSource* source : sources) {
    if (!source->property) {
      sum += source->offset;
      continue;
    }
    const auto found = latest.find(*source->property);
    // A term whose property has not been heard from adds nothing; a NaN value makes the sum NaN.
    if (found == latest.end()) continue;
    if (std::isnan(found->second) && unreadable.empty()) unreadable = *source->property;
    sum += source->offset + source->scale * found->second;
  }
  const std::string name = "variable " + std::to_string(variable.token) + " (" + variable.name + ")";
  // The value is held at the minimum and the sum reported as NaN; only the first unreadable
  // property is named.
  if (!unreadable.empty() || std::isnan(sum)) {
    return {variable.min,
            name + ": FlightGear's " + (unreadable.empty() ? "values give" : unreadable + " is") +
                " not a number; held at " + shown(variable.min),
            std::nan("")};
  }
  if (sum < variable.min || sum > variable.max) {
    // With bounds 0 to 100, a sum of 120 is held at 100 and 120 is kept in sum.
    const double held = std::clamp(sum, variable.min, variable.max);
    return {held,
            name + ": " + shown(sum) + " from FlightGear is outside " + shown(variable.min) + " to " +
                shown(variable.max) + "; held at " + shown(held),
            sum};
  }
  return {sum, {}, sum};
}

nlohmann::json write_value(const PropertyWrite& write, double parameter) {
  if (write.value) return *write.value;
  // A divisor of 0 gives infinity or NaN, which is not finite, so the write sends min.
  const double v = parameter / write.divisor;
  return std::isfinite(v) ? std::clamp(v, write.min, write.max) : write.min;
}

}  // namespace serve
