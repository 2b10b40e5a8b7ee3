// The inputs the live panel takes, as the HTTP routes and the push channel hand them over: read from
// their JSON and checked against the panel's layout here, so that the panel itself takes typed
// values. A request that cannot be taken throws BadRequest with the HTTP status of its answer.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "panel_file.h"

namespace serve {

// A request the panel refuses; nothing was changed. `status` is the HTTP status: 400, 404, 409 or 413.
class BadRequest : public std::runtime_error {
 public:
  BadRequest(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Points further than this from a gauge's corner, in background pixels, are refused.
inline constexpr double kFarthestPoint = 100000;

// A variable set by hand: {"token": N, "value": X}.
struct VariableRequest {
  const PanelVariable* variable = nullptr;  // the panel's own
  double value = 0;                         // within the variable's range, whole for an i32
};

enum class PointerKind { kDown, kMove, kUp };
// "down", "move", "up": as requests and answers spell them.
const char* pointer_kind_name(PointerKind kind);

// A pointer action on a gauge: {"gauge": FILE, "x": X, "y": Y, "action": "down" | "move" | "up"}.
struct PointerRequest {
  std::size_t gauge = 0;  // the module's place in the panel
  double x = 0;           // in the gauge's background pixels, within kFarthestPoint of its corner
  double y = 0;
  PointerKind action = PointerKind::kDown;
};

// A request's fields are checked in the order written here and the first fault is the answer: a
// field naming something the panel lacks is answered 404 before the fields after it are read.
// token, value.
VariableRequest parse_variable_request(const nlohmann::json& body, const Panel& panel);
// gauge, x, y, action.
PointerRequest parse_pointer_request(const nlohmann::json& body, const Panel& panel);
// The engine model switched on or off: {"on": true | false}.
bool parse_engine_request(const nlohmann::json& body);

// The place of the module named `file` in the panel; 404 when there is none.
std::size_t gauge_named(const Panel& panel, const std::string& file);

}  // namespace serve
