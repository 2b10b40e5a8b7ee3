// The live panel's inputs read from their JSON and checked against the panel, each fault with the
// status and message its answer carries.
#include "requests.h"

#include <cmath>

namespace serve {
namespace {

using nlohmann::json;

// Returns a reference into `request` itself; a missing name is answered 400 with the field's name
// in the message.
const json& field(const json& request, const char* name) {
  if (!request.contains(name)) throw BadRequest(400, std::string("missing \"") + name + "\"");
  return request.at(name);
}

// Refuses strings, booleans and null with 400, then any value that is infinite or NaN. Integer
// JSON values pass too and are read as doubles, so a token of 7 arrives here as 7.0.
double finite_number(const json& request, const char* name) {
  const json& value = field(request, name);
  if (!value.is_number()) throw BadRequest(400, std::string("\"") + name + "\" must be a number");
  const double v = value.get<double>();
  if (!std::isfinite(v)) throw BadRequest(400, std::string("\"") + name + "\" must be finite");
  return v;
}

}  // namespace

// One spelling serves both ways: parse_pointer_request matches "action" against these names, and
// answers use them. "?" is reached only for a value outside the three enumerators.
const char* pointer_kind_name(PointerKind kind) {
  switch (kind) {
    case PointerKind::kDown:
      return "down";
    case PointerKind::kMove:
      return "move";
    case PointerKind::kUp:
      return "up";
  }
  return "?";
}

// A linear search in module order, so when two modules share a file name the first one wins. The
// 404 message quotes the name as a JSON string, so quotes and control characters in it arrive
// escaped.
std::size_t gauge_named(const Panel& panel, const std::string& file) {
  for (std::size_t i = 0; i < panel.modules.size(); ++i) {
    if (panel.modules[i].file == file) return i;
  }
  throw BadRequest(404, "no gauge of this panel is named " + json(file).dump());
}

// Unknown keys are refused before any field is read. The token is then checked as a finite number,
// a whole one, from 0 to 4294967295: 2.5 or 4294967296 gives 400. An absent variable gives 404
// before "value" is read, so a request naming no variable and carrying a bad value is answered
// 404. The range check includes both ends, and an i32 variable also refuses fractions.
VariableRequest parse_variable_request(const json& request, const Panel& panel) {
  if (!request.is_object()) throw BadRequest(400, "expected a JSON object {\"token\": N, \"value\": X}");
  for (const auto& [key, value] : request.items()) {
    if (key != "token" && key != "value") throw BadRequest(400, "unknown field \"" + key + "\"");
  }
  const double token_number = finite_number(request, "token");
  if (token_number < 0 || token_number > 4294967295.0 || token_number != std::floor(token_number)) {
    throw BadRequest(400, "\"token\" must be a whole number from 0 to 4294967295");
  }
  const auto token = static_cast<std::uint32_t>(token_number);
  const PanelVariable* v = panel.variable(token);
  if (v == nullptr) throw BadRequest(404, "the panel offers no variable " + std::to_string(token));
  const double value = finite_number(request, "value");
  if (value < v->min || value > v->max) {
    throw BadRequest(400, "variable " + std::to_string(token) + " (" + v->name + ") takes values from " +
                              json(v->min).dump() + " to " + json(v->max).dump());
  }
  if (v->i32 && value != std::floor(value)) {
    throw BadRequest(400, "variable " + std::to_string(token) + " (" + v->name + ") takes whole numbers");
  }
  return {.variable = v, .value = value};
}

// The gauge is looked up before x and y are read, so an unknown gauge is answered 404 even when
// the coordinates are bad. A non-string "action" becomes "", which matches no name and takes the
// same 400 as a misspelled one.
PointerRequest parse_pointer_request(const json& request, const Panel& panel) {
  if (!request.is_object()) {
    throw BadRequest(400, "expected a JSON object {\"gauge\": FILE, \"x\": X, \"y\": Y, \"action\": \"down\"}");
  }
  for (const auto& [key, value] : request.items()) {
    if (key != "gauge" && key != "x" && key != "y" && key != "action") {
      throw BadRequest(400, "unknown field \"" + key + "\"");
    }
  }
  const json& name = field(request, "gauge");
  if (!name.is_string()) throw BadRequest(400, "\"gauge\" must be a module file name");
  const std::size_t gauge = gauge_named(panel, name.get<std::string>());
  const double x = finite_number(request, "x");
  const double y = finite_number(request, "y");
  if (std::abs(x) > kFarthestPoint || std::abs(y) > kFarthestPoint) {
    throw BadRequest(400, "the point lies more than " + json(kFarthestPoint).dump() + " pixels from the gauge");
  }
  const json& action_field = field(request, "action");
  const std::string action = action_field.is_string() ? action_field.get<std::string>() : "";
  for (const PointerKind kind : {PointerKind::kDown, PointerKind::kMove, PointerKind::kUp}) {
    if (action == pointer_kind_name(kind)) return {.gauge = gauge, .x = x, .y = y, .action = kind};
  }
  throw BadRequest(400, "\"action\" must be \"down\", \"move\" or \"up\"");
}

// Only "on" is checked, and it must be a JSON boolean; 1 or "true" is refused. Other fields are
// not looked at here.
bool parse_engine_request(const json& request) {
  if (!request.contains("on") || !request.at("on").is_boolean()) {
    throw BadRequest(400, "\"on\" must be true or false");
  }
  return request.at("on").get<bool>();
}

}  // namespace serve
