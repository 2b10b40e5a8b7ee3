// What the API and the page are told of the live panel, as JSON: its layout (GET /api/panel), its
// state (GET /api/state), what a new page is told on connecting (hello), and the pieces updates and
// answers are made of: an element where it stands, a gauge's finding, the variables, the engine, the
// area a pointer hit.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "live_state.h"

namespace serve {

// A new page is told this many of the log's entries, the newest.
inline constexpr std::size_t kHelloLogEntries = 200;

// An angle as the page is told it: rounded to a millionth of a radian.
double rounded_angle(double angle);
// Whether the page draws the two placements of an element alike.
bool same_place(const bench::DrawnElement& a, const bench::DrawnElement& b);

// An element where it stands: [element, bitmap, left, top, angle, drawn (0 or 1)].
nlohmann::json element_json(const bench::DrawnElement& element);
// Every element of a gauge, in drawing order.
nlohmann::json placement_json(const std::vector<bench::DrawnElement>& placed);
// A gauge's finding with its text line; null for none.
nlohmann::json finding_json(const LiveGauge& gauge, const std::optional<bench::Finding>& finding);
// {"TOKEN": value, ...}
nlohmann::json variables_json(const std::map<std::uint32_t, double>& variables);
// {"on", "running", "cranking"}
nlohmann::json engine_json(bool on, const EngineModel& engine);
// The area a pointer action at (x, y) with `flags` hit, as its answer tells it; the point is
// relative to the area's corner.
nlohmann::json hit_json(const bench::ResolvedArea& area, std::int32_t x, std::int32_t y, std::uint32_t flags);

nlohmann::json panel_json(const LiveState& live);
nlohmann::json state_json(const LiveState& live);
// {"t": "hello", "r", "g", "f", "s", "v", "e", "w", "l"}: every gauge's placement, finding and slow
// mark by index, the variables, the engine, the world and the newest log entries.
nlohmann::json hello_json(const LiveState& live);

}  // namespace serve
