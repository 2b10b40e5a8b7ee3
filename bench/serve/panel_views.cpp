// The live panel told as JSON: its layout, its state, the hello a new page receives, and the pieces
// of updates and answers.
#include "panel_views.h"

#include <cmath>
#include <set>
#include <string>

#include "finding_format.h"
#include "element_kinds.h"

namespace serve {

using nlohmann::json;

// A millionth of a radian moves a needle tip 100 pixels long by a ten-thousandth of a pixel.
double rounded_angle(double angle) { return std::round(angle * 1e6) / 1e6; }

// Angles are compared after rounding. For example, 0.1234564 and 0.1234561 both round to 0.123456,
// so they count as the same place. Index, kind and value are not compared.
bool same_place(const bench::DrawnElement& a, const bench::DrawnElement& b) {
  return a.bitmap == b.bitmap && a.left == b.left && a.top == b.top &&
         rounded_angle(a.angle) == rounded_angle(b.angle) && a.drawn == b.drawn;
}

// A compact form whose position order is fixed: index, bitmap, left, top, rounded angle, then
// drawn as 1 or 0.
json element_json(const bench::DrawnElement& e) {
  return json::array({e.index, e.bitmap, e.left, e.top, rounded_angle(e.angle), e.drawn ? 1 : 0});
}

json placement_json(const std::vector<bench::DrawnElement>& placed) {
  json out = json::array();
  for (const bench::DrawnElement& e : placed) out.push_back(element_json(e));
  return out;
}

// JSON null when there is no finding. Otherwise the finding's fields plus "text", a line naming
// the gauge's module file.
json finding_json(const LiveGauge& gauge, const std::optional<bench::Finding>& finding) {
  if (!finding) return nullptr;
  json out = bench::finding_json<json>(*finding);
  out["text"] = bench::finding_line(gauge.module.file, *finding);
  return out;
}

// Tokens become decimal strings because JSON object keys are strings. nlohmann::json orders keys
// as strings, so "10" comes before "9".
json variables_json(const std::map<std::uint32_t, double>& variables) {
  json out = json::object();
  for (const auto& [token, value] : variables) out[std::to_string(token)] = value;
  return out;
}

// "running" is reported only while the engine model is on, and "cranking" is reduced to a boolean.
json engine_json(bool on, const EngineModel& engine) {
  return {{"on", on}, {"running", on && engine.running()}, {"cranking", engine.cranking() > 0}};
}

// "point" is relative to the area's top-left corner: an area at x 10 pressed at x 25 gives 15.
json hit_json(const bench::ResolvedArea& area, std::int32_t x, std::int32_t y, std::uint32_t flags) {
  return {{"record", area.record},
          {"box", {area.x, area.y, area.width, area.height}},
          {"event_mask", area.event_mask},
          {"draggable", (area.event_mask & kDragFlag) != 0},
          {"point", {x - area.x, y - area.y}},
          {"flags", flags}};
}

json panel_json(const LiveState& live) {
  json gauges = json::array();
  for (const LiveGauge& gauge : live.gauges) {
    json elements = json::array();
    // Every bitmap any element uses is collected into a set, so each is listed once, in ascending
    // id order.
    std::set<std::uint32_t> bitmaps;
    for (const bench::ElementRecords& element : gauge.records.elements) {
      const gauge::ElementHeader& h = element.header;
      json e = {{"index", element.index},
                {"kind", bench::element_kind_name(h.kind)},
                {"position", {h.x, h.y}},
                {"pivot", {h.offset_x, h.offset_y}}};
      bitmaps.insert(h.bitmap_id);
      if (element.frame_image) {
        json frames = json::array();
        for (const std::uint32_t id : element.bitmaps) {
          frames.push_back(id);
          bitmaps.insert(id);
        }
        e["frames"] = frames;
      }
      elements.push_back(e);
    }
    json bitmap_list = json::array();
    for (std::uint32_t id : bitmaps) {
      // A gauge without a host, or a bitmap without pixels, lists no size for that id.
      const bench::Bitmap* b = gauge.host ? gauge.host->image().bitmap(id) : nullptr;
      if (b != nullptr && b->has_pixels())
        bitmap_list.push_back({{"id", id}, {"width", b->width}, {"height", b->height}});
    }
    json areas = json::array();
    for (const bench::ResolvedArea& a : gauge.areas) {
      areas.push_back({{"record", a.record},
                       {"box", {a.x, a.y, a.width, a.height}},
                       {"cursor", a.cursor},
                       {"event_mask", a.event_mask},
                       {"draggable", (a.event_mask & kDragFlag) != 0}});
    }
    gauges.push_back({{"file", gauge.module.file},
                      {"name", gauge.records.name ? json(*gauge.records.name) : json(nullptr)},
                      {"x", gauge.module.x},
                      {"y", gauge.module.y},
                      {"scale", gauge.module.scale},
                      {"width", gauge.width},
                      {"height", gauge.height},
                      {"elements", elements},
                      {"bitmaps", bitmap_list},
                      {"areas", areas},
                      {"finding", finding_json(gauge, gauge.finding)},
                      {"slow", finding_json(gauge, gauge.slow)}});
  }
  json variables = json::array();
  for (const PanelVariable& v : live.panel.variables) {
    variables.push_back({{"token", v.token},
                         {"name", v.name},
                         {"unit", v.unit},
                         {"min", v.min},
                         {"max", v.max},
                         {"start", v.start},
                         {"type", v.i32 ? "i32" : "f64"}});
  }
  json events = json::array();
  for (const PanelEvent& e : live.panel.events) {
    json item = {{"id", e.id}, {"name", e.name}};
    if (e.sets) item["sets"] = *e.sets;
    // Every event gets a "to", even one that sets no variable. An empty `to` is shown as
    // "parameter".
    item["to"] = e.to ? json(*e.to) : json("parameter");
    events.push_back(item);
  }
  return {{"gauges", gauges},
          {"variables", variables},
          {"events", events},
          {"engine", engine_json(live.engine_on, live.engine)},
          {"flightgear", live.world},
          {"mouse_flags", {{"press", kPressFlag}, {"drag", kDragFlag}}}};
}

json state_json(const LiveState& live) {
  json gauges = json::array();
  for (const LiveGauge& gauge : live.gauges) {
    json elements = json::array();
    for (const bench::DrawnElement& e : gauge.placed) {
      json item = {{"index", e.index},   {"kind", bench::element_kind_name(e.kind)},
                   {"bitmap", e.bitmap}, {"left", e.left},
                   {"top", e.top},       {"drawn", e.drawn}};
      const bench::ElementKind* kind = bench::element_kind(e.kind);
      if (kind != nullptr && !kind->sides.empty()) {
        // JSON has no NaN or infinity, so a non-finite value is sent as its std::to_string text,
        // such as "nan" or "inf".
        item["value"] = std::isfinite(e.value) ? json(e.value) : json(std::to_string(e.value));
      }
      if (kind != nullptr && kind->side(bench::Side::kX) != nullptr) {
        item["x_value"] = std::isfinite(e.x_value) ? json(e.x_value) : json(std::to_string(e.x_value));
      }
      // Unlike element_json, this angle is not rounded.
      if (kind != nullptr && kind->drawing == bench::Drawing::kTurned) item["angle"] = e.angle;
      if (!e.note.empty()) item["note"] = e.note;
      elements.push_back(item);
    }
    gauges.push_back({{"file", gauge.module.file},
                      {"elements", elements},
                      {"finding", finding_json(gauge, gauge.finding)},
                      {"slow", finding_json(gauge, gauge.slow)}});
  }
  return {{"revision", live.revision},
          {"engine", engine_json(live.engine_on, live.engine)},
          {"flightgear", live.world},
          {"variables", variables_json(live.variables)},
          {"gauges", gauges},
          {"log", live.log.all()}};
}

// The keys are one letter each. Gauges are keyed by their index as a string, and only the newest
// kHelloLogEntries log entries are sent.
json hello_json(const LiveState& live) {
  json gauges = json::object();
  json findings = json::object();
  json slow = json::object();
  for (std::size_t i = 0; i < live.gauges.size(); ++i) {
    gauges[std::to_string(i)] = placement_json(live.gauges[i].placed);
    findings[std::to_string(i)] = finding_json(live.gauges[i], live.gauges[i].finding);
    slow[std::to_string(i)] = finding_json(live.gauges[i], live.gauges[i].slow);
  }
  return {{"t", "hello"},
          {"r", live.revision},
          {"g", gauges},
          {"f", findings},
          {"s", slow},
          {"v", variables_json(live.variables)},
          {"e", engine_json(live.engine_on, live.engine)},
          {"w", live.world},
          {"l", live.log.newest(kHelloLogEntries)}};
}

}  // namespace serve
