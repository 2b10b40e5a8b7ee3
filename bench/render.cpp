// Drawing a gauge as the host would: the element tree placed from its value callbacks and composed
// over a transparent picture, needles turned and supersampled, every other bitmap pixel for pixel.
#include "render.h"

#include <array>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "gauge_records.h"
#include "text.h"

namespace bench {
namespace {

// Each needle pixel is sampled on a grid of this many points a side.
constexpr int kSupersample = 4;
// A slider's travel is held within this many gauge pixels either way: farther, its bitmap lies off
// any picture compose() makes (kMaxPicturePixels), and every sum of positions stays far inside int64.
constexpr double kFarAway = 1ll << 40;

bool transparent(const Rgb& colour) { return colour.r == 0 && colour.g == 0 && colour.b == 0; }

// Paints `colour` with coverage `alpha` (0 to 1) over the pixel.
void blend(Rgba& pixel, const Rgb& colour, double alpha) {
  if (alpha <= 0) return;
  const double below = pixel.a / 255.0;
  const double out = alpha + below * (1 - alpha);
  auto channel = [&](std::uint8_t top, std::uint8_t bottom) {
    return static_cast<std::uint8_t>(std::lround((top * alpha + bottom * below * (1 - alpha)) / out));
  };
  pixel = {channel(colour.r, pixel.r), channel(colour.g, pixel.g), channel(colour.b, pixel.b),
           static_cast<std::uint8_t>(std::lround(out * 255))};
}

// A finite travel in gauge pixels, rounded to the nearest pixel and held within kFarAway.
std::int64_t to_pixel(double travel) {
  return static_cast<std::int64_t>(std::clamp(std::floor(travel + 0.5), -kFarAway, kFarAway));
}

// A picture coordinate computed in double, held within [0, limit] before it becomes an integer.
int held(double coordinate, int limit) {
  if (!(coordinate > 0)) return 0;  // NaN too
  return coordinate < limit ? static_cast<int>(coordinate) : limit;
}

// Draws `bitmap` with its top-left corner at (left, top) in gauge pixels, enlarged by `scale`.
// Positions are 64-bit: a 32-bit position less a 32-bit offset plus a travel held within kFarAway,
// times a scale of at most kMaxScale, cannot overflow.
void blit(Picture& picture, const Bitmap& bitmap, std::int64_t left, std::int64_t top, int scale) {
  if (!bitmap.has_pixels()) return;
  const std::int64_t x0 = std::max<std::int64_t>(0, left * scale);
  const std::int64_t y0 = std::max<std::int64_t>(0, top * scale);
  const std::int64_t x1 = std::min<std::int64_t>(picture.width, (left + bitmap.width) * scale);
  const std::int64_t y1 = std::min<std::int64_t>(picture.height, (top + bitmap.height) * scale);
  // Each palette index as it is drawn; pure black and indices past the palette draw nothing.
  std::array<Rgba, 256> colours{};
  for (std::size_t i = 0; i < bitmap.palette.size() && i < colours.size(); ++i) {
    const Rgb& c = bitmap.palette[i];
    if (!transparent(c)) colours[i] = {c.r, c.g, c.b, 255};
  }
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = &bitmap.pixels[static_cast<std::size_t>(y / scale - top) * bitmap.width];
    Rgba* out = &picture.at(0, static_cast<int>(y));
    for (std::int64_t x = x0; x < x1; ++x) {
      const Rgba& colour = colours[row[x / scale - left]];
      if (colour.a != 0) out[x] = colour;
    }
  }
}

// Draws a needle bitmap turned by `angle` about its pivot (pivot_x, pivot_y), which stands on
// gauge pixel (x, y). Pixel centres meet: the pivot pixel's centre lies on the position pixel's.
// Every coordinate is a double until it is held within the picture; `angle` must be finite.
void draw_turned(Picture& picture, const Bitmap& bitmap, std::int32_t pivot_x, std::int32_t pivot_y, std::int32_t x,
                 std::int32_t y, double angle, int scale) {
  if (!bitmap.has_pixels() || !std::isfinite(angle)) return;
  const double cx = x + 0.5;
  const double cy = y + 0.5;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // Every bitmap pixel lies within this distance of the pivot.
  const double reach = std::hypot(std::max(double(pivot_x) + 1, double(bitmap.width) - pivot_x),
                                  std::max(double(pivot_y) + 1, double(bitmap.height) - pivot_y));
  const int x0 = held(std::floor((cx - reach) * scale), picture.width);
  const int y0 = held(std::floor((cy - reach) * scale), picture.height);
  const int x1 = held(std::ceil((cx + reach) * scale), picture.width);
  const int y1 = held(std::ceil((cy + reach) * scale), picture.height);
  // A picture pixel whose centre lies farther than this outside the bitmap, in bitmap pixels, has
  // none of its samples inside: the square's half diagonal, counted back into bitmap pixels.
  const double margin = 0.75 / scale + 0.5;
  for (int py = y0; py < y1; ++py) {
    for (int px = x0; px < x1; ++px) {
      {
        const double gx = (px + 0.5) / scale - cx;
        const double gy = (py + 0.5) / scale - cy;
        const double u = pivot_x + 0.5 + gx * c + gy * s;
        const double v = pivot_y + 0.5 - gx * s + gy * c;
        if (u < -margin || v < -margin || u > bitmap.width + margin || v > bitmap.height + margin) continue;
      }
      int covered = 0;
      int r = 0, g = 0, b = 0;
      for (int j = 0; j < kSupersample; ++j) {
        for (int i = 0; i < kSupersample; ++i) {
          const double gx = (px + (i + 0.5) / kSupersample) / scale - cx;
          const double gy = (py + (j + 0.5) / kSupersample) / scale - cy;
          // Back into the bitmap: turn by -angle about the pivot.
          const double u = gx * c + gy * s;
          const double v = -gx * s + gy * c;
          // Held within the bitmap's range before the conversion: the pivot may lie far outside it.
          const double fx = std::floor(pivot_x + 0.5 + u);
          const double fy = std::floor(pivot_y + 0.5 + v);
          if (!(fx >= 0 && fy >= 0 && fx < bitmap.width && fy < bitmap.height)) continue;
          const int sx = static_cast<int>(fx);
          const int sy = static_cast<int>(fy);
          const std::uint8_t index = bitmap.pixels[static_cast<std::size_t>(sy) * bitmap.width + sx];
          if (index >= bitmap.palette.size() || transparent(bitmap.palette[index])) continue;
          const Rgb& colour = bitmap.palette[index];
          ++covered;
          r += colour.r;
          g += colour.g;
          b += colour.b;
        }
      }
      if (covered == 0) continue;
      const Rgb mean{static_cast<std::uint8_t>(r / covered), static_cast<std::uint8_t>(g / covered),
                     static_cast<std::uint8_t>(b / covered)};
      blend(picture.at(px, py), mean, static_cast<double>(covered) / (kSupersample * kSupersample));
    }
  }
}

void check_scale(int scale) {
  if (scale < 1 || scale > kMaxScale) {
    throw std::invalid_argument("render: the scale must be 1 to " + std::to_string(kMaxScale));
  }
}

// The value a side without a callback shows: the store's value for its token, else its record's.
double raw_value(const Host& host, const ValueSideRecord& side) {
  if (side.record.token != 0) {
    if (const auto stored = host.variable(side.record.token)) return std::bit_cast<double>(*stored);
  }
  return host.read<double>(side.var + offsetof(gauge::HostVar, value));
}

}  // namespace

std::optional<double> needle_angle(const std::vector<gauge::DialPoint>& table, std::int32_t x, std::int32_t y,
                                   double value) {
  if (table.size() < 2) return std::nullopt;
  auto direction = [&](const gauge::DialPoint& point) {
    return std::atan2(static_cast<double>(point.y) - y, static_cast<double>(point.x) - x);
  };
  if (!(value > table.front().value)) return direction(table.front());  // NaN too
  if (value >= table.back().value) return direction(table.back());
  std::size_t i = 1;
  while (i + 1 < table.size() && value > table[i].value) ++i;
  const gauge::DialPoint& a = table[i - 1];
  const gauge::DialPoint& b = table[i];
  const double from = direction(a);
  double turn = direction(b) - from;
  // The shorter way round.
  while (turn > std::numbers::pi) turn -= 2 * std::numbers::pi;
  while (turn <= -std::numbers::pi) turn += 2 * std::numbers::pi;
  // In halves: the difference of two finite doubles may overflow to infinity, and infinity over
  // infinity is NaN. A share that is still not a number (NaN in the table) counts as 0.
  const double span = b.value / 2 - a.value / 2;
  double t = span > 0 ? (value / 2 - a.value / 2) / span : 0.0;
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  return from + t * turn;
}

std::string describe(const DrawnElement& e) {
  const ElementKind* kind = element_kind(e.kind);
  const std::string at = " at (" + std::to_string(e.left) + ", " + std::to_string(e.top) + ")";
  switch (kind != nullptr ? kind->drawing : Drawing::kStill) {
    case Drawing::kTurned: {
      char degrees[32];
      std::snprintf(degrees, sizeof degrees, "%.2f", e.angle * 180 / std::numbers::pi);
      return "value " + number(e.value) + ", pointing " + degrees + " degrees from +x (y down)";
    }
    case Drawing::kMoved:
      return "x value " + number(e.x_value) + ", y value " + number(e.value) + ", bitmap" + at;
    case Drawing::kFramed:
      return "value " + number(e.value) + ", frame bitmap " + std::to_string(e.bitmap) + at;
    case Drawing::kStill:
      break;
  }
  return "bitmap " + std::to_string(e.bitmap) + at;
}

std::vector<Event> set_up(Host& host, const GaugeState& state) {
  for (const auto& [token, raw] : state.variables) host.set_variable_bytes(token, raw);
  host.setup();
  host.clear_log();
  for (const auto& [x, y] : state.clicks) host.click(x, y);
  return host.events();
}

Rendering render(Host& host, const RenderOptions& options) {
  check_scale(options.scale);
  Rendering out;
  const GaugeRecords records = read_gauge_records(host, host.linkage());
  out.elements = place_elements(host, records, options.values, options.hidden);
  out.picture = compose(host.image(), records, out.elements, options.scale);
  return out;
}

const Bitmap& background_bitmap(const PeImage& image, const GaugeRecords& records) {
  if (records.elements.empty()) {
    throw HostError(image.source_name() + ": the gauge has no elements to draw");
  }
  const Bitmap* background = image.bitmap(records.elements.front().header.bitmap_id);
  if (background == nullptr || !background->has_pixels()) {
    throw HostError(image.source_name() + ": the background bitmap " +
                    std::to_string(records.elements.front().header.bitmap_id) +
                    " is missing or not an uncompressed 8-bit bitmap");
  }
  return *background;
}

std::vector<DrawnElement> place_elements(Host& host, const GaugeRecords& records,
                                         const std::vector<ValueOverride>& values,
                                         const std::set<std::size_t>& hidden) {
  background_bitmap(host.image(), records);
  auto value_of = [&](const ElementRecords& element, const ValueSideRecord& side) -> double {
    for (const ValueOverride& o : values) {
      if (o.element == element.index && o.side == side.side) return o.value;
    }
    if (side.callback != 0) return host.element_value(element.address, side.side);
    return raw_value(host, side);
  };

  std::vector<DrawnElement> placed;
  for (const ElementRecords& element : records.elements) {
    DrawnElement drawn;
    drawn.index = element.index;
    drawn.kind = element.header.kind;
    drawn.bitmap = element.header.bitmap_id;
    const gauge::ElementHeader& h = element.header;
    drawn.left = element.left();
    drawn.top = element.top();
    auto report = [&](const std::string& problem) { drawn.problem += (drawn.problem.empty() ? "" : "; ") + problem; };
    for (const ValueSideRecord& side : element.sides) {
      const double value = value_of(element, side);
      // A slider's y value and every main value are the element's value; the x value its own.
      (side.side == Side::kX ? drawn.x_value : drawn.value) = value;
      if (!side.layout->scale) continue;
      // Each travel is computed in double; one that is not finite leaves the bitmap at its position.
      const double pixels = slider_travel(value, side.scale);
      const char* axis = side_name(side.side);
      if (std::isfinite(pixels)) {
        (side.side == Side::kX ? drawn.left : drawn.top) += to_pixel(pixels);
      } else {
        report(std::string(axis) + " value " + number(value) + " times scale " + number(side.scale) + " is " +
               number(value * side.scale) + ", no distance: drawn at its position on " + axis);
      }
    }
    if (!element.read()) {
      drawn.note = element.kind == nullptr ? "an element of unknown kind " + std::to_string(h.kind)
                                           : "the element's record lies outside the module image";
    } else if (element.kind->drawing == Drawing::kTurned) {
      const std::optional<double> angle = needle_angle(element.dial_points, h.x, h.y, drawn.value);
      if (!angle) {
        drawn.note = "the needle has no dial table of two points or more";
      } else {
        drawn.angle = *angle;
        if (std::isnan(drawn.value)) report("value NaN is no direction: drawn at the first dial point");
      }
    } else if (element.kind->drawing == Drawing::kFramed) {
      const std::uint32_t count = element.frame_image->frame_count;
      if (count == 0) {
        drawn.note = "the frame image has no frames";
      } else {
        if (!std::isfinite(drawn.value)) report("value " + number(drawn.value) + " picks no frame: drawn in frame 0");
        drawn.bitmap = frame_bitmap(h.bitmap_id, element.frame_image->frame_step, shown_frame(drawn.value, count));
      }
    }

    const Bitmap* bitmap = host.image().bitmap(drawn.bitmap);
    if (drawn.note.empty() && (bitmap == nullptr || !bitmap->has_pixels())) {
      drawn.note = "bitmap " + std::to_string(drawn.bitmap) + " is missing or not an uncompressed 8-bit bitmap";
    }
    if (drawn.note.empty() && hidden.count(element.index) == 0) {
      drawn.drawn = true;
    } else if (drawn.note.empty()) {
      drawn.note = "hidden";
    }
    placed.push_back(std::move(drawn));
  }
  return placed;
}

Picture compose(const PeImage& image, const GaugeRecords& records, const std::vector<DrawnElement>& placed, int scale) {
  check_scale(scale);
  const Bitmap& background = background_bitmap(image, records);
  const std::int64_t width = std::int64_t{background.width} * scale;
  const std::int64_t height = std::int64_t{background.height} * scale;
  if (width * height > kMaxPicturePixels) {
    throw HostError(image.source_name() + ": the " + std::to_string(background.width) + " x " +
                    std::to_string(background.height) + " background at scale " + std::to_string(scale) +
                    " makes a picture of more than " + std::to_string(kMaxPicturePixels) + " pixels");
  }
  Picture picture(static_cast<int>(width), static_cast<int>(height));
  for (const DrawnElement& drawn : placed) {
    if (!drawn.drawn || drawn.index >= records.elements.size()) continue;
    const Bitmap* bitmap = image.bitmap(drawn.bitmap);
    if (bitmap == nullptr) continue;
    const gauge::ElementHeader& h = records.elements[drawn.index].header;
    const ElementKind* kind = element_kind(drawn.kind);
    if (kind != nullptr && kind->drawing == Drawing::kTurned) {
      draw_turned(picture, *bitmap, h.offset_x, h.offset_y, h.x, h.y, drawn.angle, scale);
    } else {
      blit(picture, *bitmap, drawn.left, drawn.top, scale);
    }
  }
  return picture;
}

Picture bitmap_picture(const Bitmap& bitmap) {
  if (!bitmap.has_pixels()) return {};
  Picture picture(bitmap.width, bitmap.height);
  blit(picture, bitmap, 0, 0, 1);
  return picture;
}

}  // namespace bench
