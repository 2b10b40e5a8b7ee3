// The mouse-area list set-up registers (its records read by the records layer) and every handler
// called at the corners, the middle and just outside its area.
#include "validate/checks.h"

#include <algorithm>

namespace bench::validation {

// Parses the list at `list` into `ctx.mouse`, which `exercise_mouse_handlers` reads later, so this
// must run before it. Every record is checked for its own faults; the areas with a positive size
// are then compared in pairs for overlap.
void check_mouse_list(Context& ctx, std::uint32_t list) {
  // Problems found while reading the list are passed on unchanged as findings, before the checks
  // of this function add their own.
  ctx.mouse = read_mouse_list(*ctx.host, list);
  for (const Finding& problem : ctx.mouse.problems) ctx.add(problem);
  // An empty list is not checked here, because it has no first record.
  if (!ctx.mouse.records.empty() && ctx.mouse.records.front().record.kind != gauge::kGroupStart) {
    ctx.report("mouse.first-not-group", "mouse-area list at " + describe_address(*ctx.host, list),
               "the list does not open with a group start");
  }
  // With no background, the bounds test below is skipped and only the other checks run.
  const Bitmap* back = ctx.background();
  // Only areas with a positive width and height go in here, so the overlap test never compares an
  // empty box.
  std::vector<const MouseRecord*> areas;
  for (const MouseRecord& record : ctx.mouse.records) {
    if (record.record.kind != gauge::kArea) continue;
    const std::string where = "mouse-area list at " + describe_address(*ctx.host, list) + ", record " +
                              std::to_string(record.index) + " (area)";
    const gauge::MouseArea& area = record.record;
    // A box of 10 x 0 is reported here and is left out of `areas`, but its handler is still
    // checked below.
    if (area.width <= 0 || area.height <= 0) {
      ctx.report(
          "mouse.area-empty", where,
          "the box is " + std::to_string(area.width) + " x " + std::to_string(area.height) + ": no click reaches it");
    } else {
      areas.push_back(&record);
      // The bounds are half-open. On a background 100 pixels wide, an area at x 90 of width 10
      // ends exactly at the edge and passes, while width 11 is reported.
      if (back != nullptr && (record.x < 0 || record.y < 0 || record.x + area.width > back->width ||
                              record.y + area.height > back->height)) {
        ctx.report("mouse.area-outside-background", where,
                   "the box (" + std::to_string(record.x) + ", " + std::to_string(record.y) + ", " +
                       std::to_string(area.width) + ", " + std::to_string(area.height) +
                       ") in background pixels reaches "
                       "beyond the " +
                       std::to_string(back->width) + " x " + std::to_string(back->height) + " background");
      }
    }
    // A handler of 0 gets its own finding. Any other value goes to `ctx.callable` with no finding
    // id for a missing routine.
    if (area.handler == 0) {
      ctx.report("mouse.area-handler-missing", where, "the area has no mouse handler");
    } else {
      ctx.callable(area.handler, where + ", field handler", "the mouse handler", std::nullopt);
    }
  }
  // Each unordered pair is compared once, because `j` starts after `i`.
  for (std::size_t i = 0; i < areas.size(); ++i) {
    for (std::size_t j = i + 1; j < areas.size(); ++j) {
      const MouseRecord& a = *areas[i];
      const MouseRecord& b = *areas[j];
      // Half-open boxes: boxes that only share an edge do not overlap. For a at x 0, width 10 and
      // b at x 10, the test b.x < a.x + a.width is 10 < 10, which is false.
      if (a.x < b.x + b.record.width && b.x < a.x + a.record.width && a.y < b.y + b.record.height &&
          b.y < a.y + a.record.height) {
        // The finding is placed on the later record `b`, and its text names the earlier record `a`
        // as the one that takes the clicks.
        ctx.report("mouse.areas-overlap",
                   "mouse-area list at " + describe_address(*ctx.host, list) + ", record " + std::to_string(b.index),
                   "the area overlaps the area of record " + std::to_string(a.index) +
                       ", which takes the clicks in the overlap");
      }
    }
  }
}

// Calls each area's handler at five points, both without and with the press flag, from every
// baseline state of the variables. Only results other than 0 are reported.
void exercise_mouse_handlers(Context& ctx) {
  // Runs only when the list was read to its end with no problems, so a list already reported as
  // broken is not exercised.
  if (!ctx.mouse.ended || !ctx.mouse.problems.empty()) return;
  for (const MouseRecord& record : ctx.mouse.records) {
    const gauge::MouseArea& area = record.record;
    // Records that are not areas are skipped, and so is any handler address that `ctx.is_code`
    // rejects.
    if (record.record.kind != gauge::kArea || !ctx.is_code(area.handler)) continue;
    const std::string what = "mouse handler of area record " + std::to_string(record.index);
    // Clamping to 1 keeps the points usable for empty boxes. A width of 0 gives w = 1, so the
    // corner and middle points collapse to (0, 0).
    const std::int32_t w = std::max(area.width, 1);
    const std::int32_t h = std::max(area.height, 1);
    // The points are the top-left corner, the middle, the bottom-right corner, then one step
    // outside above-left and below-right. For w 10, h 6 they are (0,0), (5,3), (9,5), (-1,-1) and
    // (10,6).
    const std::pair<std::int32_t, std::int32_t> points[] = {{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {-1, -1}, {w, h}};
    for (const auto& [baseline, label] : ctx.baselines) {
      for (const auto& point : points) {
        for (std::uint32_t flags : {0u, gauge::kMousePress}) {
          // Every call starts from the same baseline values, so what one call writes to the
          // variables cannot change the next call.
          ctx.set_all(ctx.tokens, baseline);
          std::uint32_t result = 0;
          // The result is only judged when `guarded` reports that the call completed.
          if (ctx.guarded(what, area.handler, 0,
                          [&] { result = ctx.host->mouse(record.index, point.first, point.second, flags); }) &&
              result != 0) {
            ctx.report("mouse.handler-result", ctx.call_where(what, area.handler),
                       "returned " + std::to_string(result) + "; mouse handlers of this format return 0");
          }
        }
      }
    }
  }
  // Once all calls are done, every token's variable is cleared on the host.
  for (std::uint32_t token : ctx.tokens) ctx.host->clear_variable(token);
}

}  // namespace bench::validation
