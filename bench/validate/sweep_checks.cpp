// Every value callback asked as the host asks it, over inputs taken from the module under test (its
// dial tables, frames, slider travels and the values its variable records hold) and general
// extremes (zeros, huge values, subnormals, infinities, NaN, 32-bit integers).
#include "validate/checks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "text.h"

namespace bench::validation {
namespace {

RawValue raw_i32(std::int32_t value) {
  RawValue raw{};
  std::memcpy(raw.data(), &value, 4);
  return raw;
}

// Whether a dial table has two points or more with finite values that increase strictly: only then
// does it give a range to hold a value within.
bool increasing(const std::vector<gauge::DialPoint>& table) {
  if (table.size() < 2) return false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!std::isfinite(table[i].value) || (i > 0 && !(table[i].value > table[i - 1].value))) return false;
  }
  return true;
}

// One input the sweep places in a variable record.
struct Input {
  RawValue raw;
  std::string label;
};

// Values that matter to any module of the format: zeros, small integers, powers of ten, the
// largest and smallest doubles, the infinities.
constexpr double kGeneralValues[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     0.5,
                                     2.0,
                                     3.0,
                                     4.0,
                                     5.0,
                                     10.0,
                                     100.0,
                                     1000.0,
                                     10000.0,
                                     1e6,
                                     -1e6,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::lowest(),
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};

// The values the module itself names: every dial value and the points halfway between, a little
// beyond both ends of each table, every frame and the middle of each, the values that carry each
// slider side to either edge of the background, halfway and one pixel beyond, and the values the
// elements' and the prepared variable records hold.
std::vector<double> module_values(const Context& ctx) {
  std::vector<double> values = ctx.prepared_values;
  const Bitmap* back = ctx.background();
  for (const ElementRecords& element : ctx.records.elements) {
    for (const ValueSideRecord& side : element.sides) {
      const double held = side.record.value;  // a copy: the packed field may be misaligned
      values.push_back(held);
    }
    const auto& points = element.dial_points;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double value = points[i].value;  // a copy: the packed field may be misaligned
      values.push_back(value);
      if (i > 0) values.push_back(points[i - 1].value / 2 + points[i].value / 2);
    }
    if (!points.empty()) {
      values.push_back(points.front().value - 1);
      values.push_back(points.back().value + 1);
    }
    if (element.frame_image) {
      for (std::size_t f = 0; f < element.bitmaps.size(); ++f) {
        values.push_back(static_cast<double>(f));
        values.push_back(static_cast<double>(f) + 0.5);
      }
      values.push_back(-1);
      values.push_back(static_cast<double>(element.bitmaps.size()));
    }
    const Bitmap* knob = ctx.image().bitmap(element.header.bitmap_id);
    for (const ValueSideRecord& side : element.sides) {
      if (!side.layout->scale || back == nullptr || knob == nullptr) continue;
      if (side.scale == 0 || !std::isfinite(side.scale)) continue;
      const bool x = side.side == Side::kX;
      const double start = static_cast<double>(x ? element.left() : element.top());
      const double room = x ? back->width : back->height;
      const double length = x ? knob->width : knob->height;
      for (const double pixels : {-start, room - length - start}) {
        values.push_back(pixels / side.scale);
        values.push_back(pixels / 2 / side.scale);
        values.push_back((pixels + (pixels < 0 ? -1 : 1)) / side.scale);
      }
    }
  }
  std::erase_if(values, [](double value) { return !std::isfinite(value); });
  return values;
}

std::vector<Input> sweep_inputs(const std::vector<double>& from_module) {
  std::vector<double> doubles(std::begin(kGeneralValues), std::end(kGeneralValues));
  doubles.insert(doubles.end(), from_module.begin(), from_module.end());
  std::vector<Input> inputs;
  std::set<std::uint64_t> seen;
  for (double value : doubles) {
    if (seen.insert(std::bit_cast<std::uint64_t>(value)).second) inputs.push_back({raw_double(value), number(value)});
  }
  inputs.push_back({raw_double(std::numeric_limits<double>::quiet_NaN()), "NaN"});
  inputs.push_back({raw_double(-std::numeric_limits<double>::quiet_NaN()), "-NaN"});
  // Some variables are read as a 32-bit integer in the first four bytes.
  for (std::int32_t value :
       {1, 2, 3, 4, 5, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    inputs.push_back({raw_i32(value), "i32 " + std::to_string(value)});
  }
  return inputs;
}

void check_travel(Context& ctx, const ValueSide& side, double value, const std::string& input,
                  const std::string& where) {
  const Bitmap* back = ctx.background();
  const Bitmap* knob = ctx.image().bitmap(side.element->header.bitmap_id);
  if (back == nullptr || knob == nullptr) return;
  const double start = static_cast<double>(side.side == Side::kX ? side.element->left() : side.element->top());
  const double length = side.side == Side::kX ? knob->width : knob->height;
  const double room = side.side == Side::kX ? back->width : back->height;
  const double at = start + slider_travel(value, side.scale);
  if (at < 0 || at + length > room) {
    ctx.report("slider.travel-outside-background", where,
               "returned " + number(value) + " for " + input + ": times the scale " + number(side.scale) +
                   " that moves the bitmap to " + number(at) + ", beyond the background's " + number(room) + " pixels");
  }
}

}  // namespace

void collect_value_sides(Context& ctx) {
  for (const ElementRecords& element : ctx.records.elements) {
    const std::string where = describe_element(*ctx.host, element);
    for (const ValueSideRecord& side : element.sides) {
      if (!ctx.is_code(side.callback)) continue;
      const std::string name = side.side == Side::kMain ? "" : std::string(", ") + side_name(side.side) + " side";
      ctx.sides.push_back({&element, side.side, side.var, side.callback, side.record.token, side.scale,
                           "value callback of " + where + name});
    }
  }
}

void value_of(Context& ctx, ValueSide& side, const std::string& input) {
  double value = 0;
  if (!ctx.guarded(side.where, side.callback, 1,
                   [&] { value = ctx.host->element_value(side.element->address, side.side); })) {
    return;
  }
  const std::string where = ctx.call_where(side.where, side.callback);
  if (!std::isfinite(value)) {
    ctx.report("callback.value-not-finite", where,
               "returned " + number(value) + " for " + input + "; the host turns, moves or picks by this number");
    return;
  }
  side.low = std::min(side.low, value);
  side.high = std::max(side.high, value);
  const ElementRecords& element = *side.element;
  // What the value must do depends on how the host draws the element.
  switch (element.kind->drawing) {
    case Drawing::kTurned:
      if (increasing(element.dial_points)) {
        const double first = element.dial_points.front().value;
        const double last = element.dial_points.back().value;
        if (value < first || value > last) {
          ctx.report("needle.value-outside-dial-table", where,
                     "returned " + number(value) + " for " + input + ", outside the dial table's " + number(first) +
                         " to " + number(last) + "; hold the value within the table");
        }
      }
      break;
    case Drawing::kFramed: {
      const std::uint32_t count = element.frame_image->frame_count;
      if (count != 0 && !picks_frame(value, count)) {
        ctx.report(
            "frame.value-outside-frames", where,
            "returned " + number(value) + " for " + input + ", which picks no frame of " + std::to_string(count));
      }
      break;
    }
    case Drawing::kMoved:
      check_travel(ctx, side, value, input, where);
      break;
    case Drawing::kStill:
      break;
  }
}

void sweep_value_callbacks(Context& ctx) {
  if (ctx.sides.empty()) return;
  std::set<std::uint32_t> tokens = ctx.prepared_tokens;
  for (const ValueSide& side : ctx.sides) {
    if (side.token != 0) tokens.insert(side.token);
  }
  const std::vector<double> from_module = module_values(ctx);
  // The other variables stand at 0, then at the largest value the module names.
  double largest = 1;
  for (double value : from_module) largest = std::max(largest, value);
  ctx.baselines = {{raw_double(0.0), "0"}, {raw_double(largest), number(largest)}};
  const std::vector<Input> inputs = sweep_inputs(from_module);
  // Records with token 0 take the input in place: the host gives them nothing of its own.
  auto run = [&](const std::optional<std::uint32_t>& varied, const Input& input, const RawValue& baseline,
                 const std::string& label) {
    for (ValueSide& side : ctx.sides) {
      if (side.token == 0) {
        ctx.host->emulator().write(side.var + offsetof(gauge::HostVar, value),
                                   !varied || *varied == 0 ? input.raw : baseline);
      }
      value_of(ctx, side, label);
    }
  };
  for (const auto& [baseline, baseline_label] : ctx.baselines) {
    std::set<std::uint32_t> varied = tokens;
    varied.insert(0);
    for (std::uint32_t token : varied) {
      for (const Input& input : inputs) {
        ctx.set_all(tokens, baseline);
        if (token != 0) ctx.host->set_variable_bytes(token, input.raw);
        const std::string label = (token == 0 ? std::string("its own record") : "variable " + std::to_string(token)) +
                                  " = " + input.label + " (the other variables " + baseline_label + ")";
        run(token, input, baseline, label);
      }
    }
  }
  for (const Input& input : inputs) {
    ctx.set_all(tokens, input.raw);
    run(std::nullopt, input, input.raw, "every variable = " + input.label);
  }
  for (std::uint32_t token : tokens) ctx.host->clear_variable(token);
  for (const ValueSide& side : ctx.sides) {
    const ValueSideRecord* record = side.element->side(side.side);
    if (record != nullptr && record->layout->scale && side.low == side.high && side.token != 0) {
      ctx.report("slider.value-constant", ctx.call_where(side.where, side.callback),
                 "returned " + number(side.low) + " for every input: the slider never moves");
    }
  }
  ctx.tokens = tokens;
}
}  // namespace bench::validation
