// The records the host reads, as the module leaves them: Linkage and ImportTable, the gauge header,
// and every element with its kind's own record, dial table, scales and frames.
#include "validate/checks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "text.h"

namespace bench::validation {
namespace {

// Passes `host_field` a condition that is true when the module has left a host-owned word of the
// variable record set.
void check_var(Context& ctx, const gauge::HostVar& var, const std::string& where) {
  ctx.host_field(var.host_word_4 != 0, where, "host word 4");
  ctx.host_field(var.host_word_8 != 0, where, "host word 8");
  const double previous = var.previous_value;  // a copy: the packed field may be misaligned
  // Comparing the bit pattern counts -0.0 and any NaN as set, and only +0.0 as unset.
  ctx.host_field(std::bit_cast<std::uint64_t>(previous) != 0, where, "previous value");
}

// Reports a bitmap whose box, placed at the element's left/top, does not fit within the
// background.
void check_inside_background(Context& ctx, const Bitmap& bitmap, const ElementRecords& element,
                             const std::string& where) {
  const Bitmap* back = ctx.background();
  // Element 0 is the background itself, so it is never checked against itself.
  if (back == nullptr || element.index == 0) return;
  // The position is held in 64 bits so that adding the size cannot overflow. On a 200 x 100
  // background, a 50 x 20 bitmap at (160, 10) reaches 210 and is reported.
  const std::int64_t left = element.left();
  const std::int64_t top = element.top();
  if (left < 0 || top < 0 || left + bitmap.width > back->width || top + bitmap.height > back->height) {
    ctx.report("element.outside-background", where,
               "its " + std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height) + " bitmap at (" +
                   std::to_string(left) + ", " + std::to_string(top) + ") reaches beyond the " +
                   std::to_string(back->width) + " x " + std::to_string(back->height) + " background");
  }
}

// How far the needle turns between neighbouring dial points, and which way. The bench, like the
// host, turns it the shorter way; a pair the dial reads 180 degrees or more apart therefore turns
// the other way round, against the rest of the table, or (at exactly 180) either way. Integer
// arithmetic on the points seen from the pivot decides the way exactly; degrees are for the message.
// Only a table in increasing order is looked at.
void check_dial_turns(Context& ctx, const ElementRecords& element, const std::string& where) {
  // Callers use this only for elements that have a needle record, because it is dereferenced
  // without a test.
  const gauge::Needle& needle = *element.needle;
  // Out of order, neighbours in the table are no neighbours on the dial: that table fails already.
  for (std::size_t i = 1; i < element.dial_points.size(); ++i) {
    // Written as !(a > b), so a NaN value also ends the check.
    if (!(element.dial_points[i].value > element.dial_points[i - 1].value)) return;
  }
  struct Turn {
    std::size_t to;  // the turn from dial point to - 1 to dial point to
    int way;  // 1 clockwise on the screen (y down), -1 counter-clockwise
    double degrees;  // the shorter way, 0 to 180
  };
  std::vector<Turn> turns;
  for (std::size_t i = 1; i < element.dial_points.size(); ++i) {
    // Each dial point is turned into a vector from the pivot, the needle header's x/y, in 64 bits.
    const std::int64_t ax = std::int64_t{element.dial_points[i - 1].x} - needle.header.x;
    const std::int64_t ay = std::int64_t{element.dial_points[i - 1].y} - needle.header.y;
    const std::int64_t bx = std::int64_t{element.dial_points[i].x} - needle.header.x;
    const std::int64_t by = std::int64_t{element.dial_points[i].y} - needle.header.y;
    if ((ax == 0 && ay == 0) || (bx == 0 && by == 0)) continue;  // no direction: reported on its own
    // Differences of i32 reach 2^32, their products 2^64: exact in 128 bits.
    const __int128 cross = static_cast<__int128>(ax) * by - static_cast<__int128>(ay) * bx;
    // The sign of the cross product gives the way of the turn and the dot product tells same side
    // from opposite side. Together they fix the angle without rounding.
    const __int128 dot = static_cast<__int128>(ax) * bx + static_cast<__int128>(ay) * by;
    // atan2 gives the signed angle between the vectors, and its absolute value lies in 0..180. For
    // a = (10, 0) and b = (0, 10), cross is 100 and dot is 0: 90 degrees, way 1.
    const double degrees = std::abs(std::atan2(static_cast<double>(cross), static_cast<double>(dot))) * 180 /
                           std::numbers::pi;
    const std::string pair = where + ", dial points " + std::to_string(i - 1) + " and " + std::to_string(i);
    // When cross is 0 and dot is positive, the two points lie in the same direction, so there is
    // no turn: that pair is neither reported nor counted.
    if (cross == 0 && dot < 0) {
      ctx.report("needle.dial-points-half-turn-apart", pair,
                 "they lie on opposite sides of the pivot, 180 degrees apart: the needle may turn either way "
                 "between them; add a dial point between them");
    } else if (cross != 0) {
      turns.push_back({i, cross > 0 ? 1 : -1, degrees});
    }
  }
  const bool clockwise = std::ranges::any_of(turns, [](const Turn& t) { return t.way > 0; });
  const bool counter = std::ranges::any_of(turns, [](const Turn& t) { return t.way < 0; });
  // A table that turns only one way, or has no turns left, passes.
  if (!clockwise || !counter) return;
  // The turns against the table's main way name the points to look at: a point placed on the wrong
  // side, or neighbours the dial reads 180 degrees or more apart.
  const int main_way = std::ranges::count_if(turns, [](const Turn& t) { return t.way > 0; }) * 2 >=
                               static_cast<std::ptrdiff_t>(turns.size())
                           ? 1
                           : -1;
  const auto way_name = [](int way) { return std::string(way > 0 ? "clockwise" : "counter-clockwise"); };
  const auto turn_text = [](const Turn& t) {
    char degrees[32];
    // Degrees are printed with one decimal for the message only; the way itself was decided by the
    // integer signs.
    std::snprintf(degrees, sizeof degrees, "%.1f", t.degrees);
    return "from point " + std::to_string(t.to - 1) + " to " + std::to_string(t.to) + " (" + degrees + " degrees)";
  };
  std::string with, against;
  for (const Turn& t : turns) {
    // Each turn goes into the list for the main way or the list against it, joined with commas.
    std::string& list = t.way == main_way ? with : against;
    if (!list.empty()) list += ", ";
    list += turn_text(t);
  }
  // The whole table gets one finding that names both lists, not one finding for each turn.
  ctx.report("needle.dial-points-half-turn-apart", where + ", dial table",
             "the needle turns " + way_name(main_way) + " " + with + " but " + way_name(-main_way) + " " + against +
                 "; it turns the shorter way between neighbouring points, so along a dial it must turn one way "
                 "throughout: move a point placed on the wrong side of the pivot, or, where the dial reads two "
                 "neighbours 180 degrees or more apart, add a dial point between them");
}

// Checks the needle's pivot and point within its bitmap, then each dial point, and last the
// turning order of the table.
void check_needle(Context& ctx, const ElementRecords& element, const std::string& where) {
  const gauge::Needle& needle = *element.needle;
  // If the bitmap id resolves to no bitmap, the pivot and needle-point checks are skipped.
  if (const Bitmap* bitmap = ctx.image().bitmap(needle.header.bitmap_id)) {
    // Half-open: an offset equal to the bitmap's width or height already lies outside.
    if (needle.header.offset_x < 0 || needle.header.offset_y < 0 || needle.header.offset_x >= bitmap->width ||
        needle.header.offset_y >= bitmap->height) {
      ctx.report("needle.pivot-outside-bitmap", where + ", fields offset_x/offset_y",
                 "the pivot (" + std::to_string(needle.header.offset_x) + ", " +
                     std::to_string(needle.header.offset_y) + ") lies outside the " + std::to_string(bitmap->width) +
                     " x " + std::to_string(bitmap->height) + " needle bitmap");
    }
    if (needle.needle_x < 0 || needle.needle_y < 0 || needle.needle_x >= bitmap->width ||
        needle.needle_y >= bitmap->height) {
      ctx.report("needle.point-outside-bitmap", where + ", fields needle_x/needle_y",
                 "the needle point (" + std::to_string(needle.needle_x) + ", " + std::to_string(needle.needle_y) +
                     ") lies outside the " + std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) +
                     " needle bitmap");
    }
  }
  // A needle with no dial points gets no dial checks, and its dial table is not required to be
  // writable.
  if (element.dial_points.empty()) return;
  ctx.require_writable(needle.dial_points, where + ", dial table");
  // A table of one point is reported, but its point is still checked below.
  if (element.dial_points.size() < 2) {
    ctx.report("needle.dial-table-too-short", where + ", field dial_point_count",
               "a dial table of one point gives the needle no direction to turn between");
  }
  const Bitmap* back = ctx.background();
  for (std::size_t i = 0; i < element.dial_points.size(); ++i) {
    const gauge::DialPoint& point = element.dial_points[i];
    const std::string point_where = where + ", dial point " + std::to_string(i);
    // A non-finite value is reported alone. The order check is skipped both for it and for the
    // point after it, so one NaN yields one finding.
    if (!std::isfinite(point.value)) {
      ctx.report("needle.dial-value-not-finite", point_where, "its value is " + number(point.value));
    } else if (i > 0 && std::isfinite(element.dial_points[i - 1].value) &&
               !(point.value > element.dial_points[i - 1].value)) {
      ctx.report("needle.dial-table-not-increasing", point_where,
                 "value " + number(point.value) + " is not greater than " + number(element.dial_points[i - 1].value) +
                     " of dial point " + std::to_string(i - 1) + "; the values must increase strictly");
    }
    // A dial point on the pivot gives zero direction. `check_dial_turns` skips such pairs and
    // leaves them to this finding.
    if (point.x == needle.header.x && point.y == needle.header.y) {
      ctx.report("needle.dial-point-at-pivot", point_where,
                 "the point (" + std::to_string(point.x) + ", " + std::to_string(point.y) +
                     ") is the needle's own position, so it gives no direction");
    }
    // Half-open bounds: a point at x equal to the background width lies outside.
    if (back != nullptr && (point.x < 0 || point.y < 0 || point.x >= back->width || point.y >= back->height)) {
      ctx.report("needle.dial-point-outside-background", point_where,
                 "the point (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ") lies outside the " +
                     std::to_string(back->width) + " x " + std::to_string(back->height) + " background");
    }
    const double angle = point.angle;  // a copy: the packed field may be misaligned
    ctx.host_field(std::bit_cast<std::uint64_t>(angle) != 0, point_where, "angle");
  }
  // Runs last; it does nothing further for a table that is not strictly increasing, which was
  // reported above.
  check_dial_turns(ctx, element, where);
}

// Each value side: its variable record, its scale, its callback.
void check_value_sides(Context& ctx, const ElementRecords& element, const std::string& where) {
  // The main side is placed at the element itself, and every other side by its name.
  for (const ValueSideRecord& side : element.sides) {
    const std::string side_where = side.side == Side::kMain ? where : where + ", " + side_name(side.side) + " side";
    check_var(ctx, side.record,
              side.side == Side::kMain ? where + ", its variable record" : side_where + " variable record");
    // Only layouts that carry a scale have it checked.
    if (side.layout->scale && !std::isfinite(side.scale)) {
      ctx.report("slider.scale-not-finite", side_where + ", field scale", "the scale is " + number(side.scale));
    }
    // A required callback is checked with the "callback.missing" id. An optional one is checked
    // only when set. An optional one left at 0 is reported only when the side names a variable
    // token.
    if (!side.layout->callback_optional) {
      ctx.callable(side.callback, side_where + ", field callback", "the value callback", "callback.missing");
    } else if (side.callback != 0) {
      ctx.callable(side.callback, side_where + ", field callback", "the value callback", std::nullopt);
    } else if (side.record.token != 0) {
      ctx.report("slider.callback-missing", side_where,
                 "variable " + std::to_string(side.record.token) +
                     " but no value callback: the host moves the bitmap by the variable as it comes");
    }
  }
}

// The frame count and step are checked first, then each frame's bitmap against the first one that
// resolves.
void check_frame_image(Context& ctx, const ElementRecords& element, const std::string& where) {
  const gauge::FrameImage& frame = *element.frame_image;
  // With no frames nothing else is checked.
  if (frame.frame_count == 0) {
    ctx.report("frame.count-zero", where + ", field frame_count", "the frame image has no frames");
    return;
  }
  // A single frame needs no step, so only counts above 1 are tested.
  if (frame.frame_count > 1 && frame.frame_step == 0) {
    ctx.report("frame.step-zero", where + ", field frame_step",
               "frame step 0: all " + std::to_string(frame.frame_count) + " frames are the same bitmap " +
                   std::to_string(frame.header.bitmap_id));
  }
  // The first bitmap that resolves is the size reference and the only one checked against the
  // background. Frames whose id does not resolve are reported by `require_bitmap` and then
  // skipped.
  const Bitmap* first = nullptr;
  for (std::uint32_t i = 0; i < element.bitmaps.size(); ++i) {
    const std::uint32_t id = element.bitmaps[i];
    const Bitmap* bitmap = ctx.require_bitmap(id, where + ", frame " + std::to_string(i));
    if (bitmap == nullptr) continue;
    if (first == nullptr) {
      first = bitmap;
      check_inside_background(ctx, *bitmap, element, where);
    } else if (bitmap->width != first->width || bitmap->height != first->height) {
      ctx.report("frame.size-mismatch", where + ", frame " + std::to_string(i),
                 "bitmap " + std::to_string(id) + " is " + std::to_string(bitmap->width) + " x " +
                     std::to_string(bitmap->height) + ", frame 0 is " + std::to_string(first->width) + " x " +
                     std::to_string(first->height));
    }
  }
}

}  // namespace

// Returns false only when Linkage or ImportTable lies outside the image, and then nothing is read
// from them. Any other finding still returns true.
bool check_linkage(Context& ctx) {
  const std::string where = "Linkage at " + describe_address(*ctx.host, ctx.host->linkage());
  if (!ctx.host->in_image(ctx.host->linkage(), sizeof(gauge::LinkageRecord)) ||
      !ctx.host->in_image(ctx.host->import_table(), sizeof(gauge::ImportRecord))) {
    ctx.report("module.export-outside-image", "export directory",
               "Linkage or ImportTable does not lie within the module image");
    return false;
  }
  // Read only after the range test above, so the whole record lies within the image.
  const auto linkage = ctx.host->read<gauge::LinkageRecord>(ctx.host->linkage());
  ctx.require_writable(ctx.host->linkage(), where);
  if (linkage.module_id != gauge::kModuleId) {
    ctx.report("linkage.module-id", where + ", field module_id",
               "module id " + hex(linkage.module_id) + ", not " + hex(gauge::kModuleId));
  }
  ctx.callable(linkage.init, where + ", field init", "the init routine", "record.function-missing");
  ctx.callable(linkage.deinit, where + ", field deinit", "the deinit routine", "record.function-missing");
  // Three host-owned words, named by their offsets 12, 16 and 20.
  for (int i = 0; i < 3; ++i)
    ctx.host_field(linkage.host_words[i] != 0, where, "host word " + std::to_string(12 + 4 * i));
  // Only the first gauge goes through the later checks; this finding says so.
  if (ctx.records.gauge_headers.size() > 1) {
    ctx.report(
        "linkage.several-gauges", where,
        "Linkage lists " + std::to_string(ctx.records.gauge_headers.size()) + " gauges; only the first is checked");
  }

  // `imports` is the table as loaded, while `in_file` below is filled from the file's bytes at the
  // same RVA.
  const auto imports = ctx.host->read<gauge::ImportRecord>(ctx.host->import_table());
  const std::string import_where = "ImportTable at " + describe_address(*ctx.host, ctx.host->import_table());
  ctx.require_writable(ctx.host->import_table(), import_where);
  gauge::ImportRecord in_file{};
  // If `bytes_at` throws a LoadError, `in_file` stays zero-initialised, so the host-field test on
  // it finds nothing set.
  try {
    const auto bytes =
        ctx.image().bytes_at(ctx.host->import_table() - ctx.host->base(), sizeof(gauge::ImportRecord), "ImportTable");
    std::memcpy(&in_file, bytes.data(), sizeof in_file);
  } catch (const LoadError&) {
    // In zero-filled memory: all 0.
  }
  if (imports.entries[0].id != gauge::kServicesImportId) {
    ctx.report("import-table.id", import_where + ", entry 0",
               "entry id " + hex(imports.entries[0].id) + ", not " + hex(gauge::kServicesImportId) +
                   ": the host does not hand the module its services table");
  }
  // Entry 0's address is judged in the file copy rather than in the loaded table.
  ctx.host_field(in_file.entries[0].address != 0, import_where, "entry 0 address");
  // Entry 1 must be the (0, 0) entry that ends the table.
  if (imports.entries[1].id != 0 || imports.entries[1].address != 0) {
    ctx.report("import-table.unterminated", import_where + ", entry 1",
               "the entry after the services entry is not the end entry (0, 0)");
  }
  return true;
}

// Dereferences `ctx.records.header`, so a gauge header must have been read before this is called.
void check_header(Context& ctx) {
  const gauge::GaugeHeader& header = *ctx.records.header;
  const std::string where = "gauge header at " + describe_address(*ctx.host, ctx.records.header_address);
  ctx.require_writable(ctx.records.header_address, where);
  if (header.version != gauge::kGaugeVersion) {
    ctx.report("gauge.version", where + ", field version",
               "version " + std::to_string(header.version) + ", not " + std::to_string(gauge::kGaugeVersion));
  }
  if (header.size == 0) ctx.report("gauge.size-zero", where + ", field size", "the gauge size is 0");
  // The seven routine slots are listed in header order, so index i is routine i + 1; setup is
  // routine 2 and teardown routine 7.
  const std::uint32_t routines[7] = {header.routine_1, header.setup,     header.routine_3, header.routine_4,
                                     header.routine_5, header.routine_6, header.teardown};
  for (int i = 0; i < 7; ++i) {
    // `routines_ok` keeps each slot's callable result under the same index for later stages.
    ctx.routines_ok[i] = ctx.callable(routines[i], where + ", routine " + std::to_string(i + 1),
                                      "routine " + std::to_string(i + 1), "record.function-missing");
  }
  ctx.host_field(header.host_word_40 != 0, where, "host word 40");
  // Ten host words at offsets 48 to 84, named by offset.
  for (int i = 0; i < 10; ++i)
    ctx.host_field(header.host_words[i] != 0, where, "host word " + std::to_string(48 + 4 * i));
}

// Checks each element's header fields, then, for elements whose kind records were read, its host
// words, value sides and the drawing kind's own record.
void check_elements(Context& ctx) {
  for (const ElementRecords& element : ctx.records.elements) {
    const gauge::ElementHeader& h = element.header;
    const std::string where = describe_element(*ctx.host, element);
    ctx.require_writable(element.address, where);
    // Only the root element, index 0, must be a static image standing at the origin.
    if (element.index == 0) {
      if (h.kind != gauge::kStaticImage) {
        ctx.report("element.root-not-static-image", where + ", field kind",
                   "the root element is a " + std::string(element_kind_name(h.kind)) +
                       "; the host takes it as the background, a static image");
      }
      if (h.x != 0 || h.y != 0 || h.offset_x != 0 || h.offset_y != 0) {
        ctx.report("element.root-not-at-origin", where,
                   "the background stands at (" + std::to_string(h.x) + ", " + std::to_string(h.y) + ") with offset (" +
                       std::to_string(h.offset_x) + ", " + std::to_string(h.offset_y) + "), not at (0, 0)");
      }
    }
    // Each element must point back to the gauge header it was read from.
    if (h.gauge_header != ctx.records.header_address) {
      ctx.report("element.gauge-header-mismatch", where + ", field gauge_header",
                 "names gauge header " + hex(ctx.host->preferred_address(h.gauge_header)) + ", not the gauge's own " +
                     hex(ctx.host->preferred_address(ctx.records.header_address)));
    }
    ctx.host_field(h.previous_x != 0 || h.previous_y != 0, where, "previous position");
    ctx.host_field(h.previous_element != 0, where, "previous element");
    // A failure list of 0 is allowed; any other value must fit a whole FailureList within the
    // image.
    if (h.failure_list != 0 && !ctx.host->in_image(h.failure_list, sizeof(gauge::FailureList))) {
      ctx.report("element.failure-list-outside-image", where + ", field failure_list",
                 "the failure list " + hex(h.failure_list) + " lies outside the module image");
    }
    // An element of unknown kind has no kind entry; it skips the flags and bitmap checks and,
    // below, everything that needs its read records.
    if (element.kind != nullptr && h.image_flags != element.kind->image_flags) {
      ctx.report("element.image-flags", where + ", field image_flags",
                 "image flags " + std::to_string(h.image_flags) + "; a " + element.kind->name + " carries " +
                     std::to_string(element.kind->image_flags));
    }
    // Framed elements name their bitmaps per frame in `check_frame_image`. Every other kind uses
    // `bitmap_id`, and only still drawings are checked against the background.
    if (element.kind != nullptr && element.kind->drawing != Drawing::kFramed) {
      const Bitmap* bitmap = ctx.require_bitmap(h.bitmap_id, where + ", field bitmap_id");
      if (bitmap != nullptr && element.kind->drawing == Drawing::kStill) {
        check_inside_background(ctx, *bitmap, element, where);
      }
    }
    // When the kind's records were not read, the host words, sides and kind-specific checks are
    // skipped.
    if (!element.read()) continue;
    for (const FieldLayout& field : element.kind->host_words) {
      // Host words are tested 4 bytes at a time, so a field of size 8 gives two tests under the
      // same name.
      for (std::uint32_t at = 0; at < field.size; at += 4) {
        ctx.host_field(ctx.host->read<std::uint32_t>(element.address + field.offset + at) != 0, where, field.name);
      }
    }
    check_value_sides(ctx, element, where);
    // Turned elements get the needle checks and framed ones the frame checks; still and moved ones
    // have nothing more here.
    switch (element.kind->drawing) {
      case Drawing::kTurned:
        check_needle(ctx, element, where);
        break;
      case Drawing::kFramed:
        check_frame_image(ctx, element, where);
        break;
      case Drawing::kStill:
      case Drawing::kMoved:
        break;
    }
  }
}

}  // namespace bench::validation
