#include "render.h"

#include <array>

#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "gauge_records.h"

namespace bench {
namespace {

// Each needle pixel is sampled on a grid of this many points a side.
constexpr int kSupersample = 4;
// Positions beyond this many pixels are not drawn anyway; it keeps conversions defined.
constexpr double kFarAway = 1e6;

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

int to_pixel(double value) { return static_cast<int>(std::clamp(std::floor(value + 0.5), -kFarAway, kFarAway)); }

// Draws `bitmap` with its top-left corner at (left, top) in gauge pixels, enlarged by `scale`.
void blit(Picture& picture, const Bitmap& bitmap, int left, int top, int scale) {
  if (!bitmap.has_pixels()) return;
  const int x0 = std::max(0, left * scale);
  const int y0 = std::max(0, top * scale);
  const int x1 = std::min(picture.width, (left + bitmap.width) * scale);
  const int y1 = std::min(picture.height, (top + bitmap.height) * scale);
  // Each palette index as it is drawn; pure black and indices past the palette draw nothing.
  std::array<Rgba, 256> colours{};
  for (std::size_t i = 0; i < bitmap.palette.size() && i < colours.size(); ++i) {
    const Rgb& c = bitmap.palette[i];
    if (!transparent(c)) colours[i] = {c.r, c.g, c.b, 255};
  }
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = &bitmap.pixels[static_cast<std::size_t>(y / scale - top) * bitmap.width];
    Rgba* out = &picture.at(0, y);
    for (int x = x0; x < x1; ++x) {
      const Rgba& colour = colours[row[x / scale - left]];
      if (colour.a != 0) out[x] = colour;
    }
  }
}

// Draws a needle bitmap turned by `angle` about its pivot (pivot_x, pivot_y), which stands on
// gauge pixel (x, y). Pixel centres meet: the pivot pixel's centre lies on the position pixel's.
void draw_turned(Picture& picture, const Bitmap& bitmap, int pivot_x, int pivot_y, int x, int y, double angle,
                 int scale) {
  if (!bitmap.has_pixels()) return;
  const double cx = x + 0.5;
  const double cy = y + 0.5;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // Every bitmap pixel lies within this distance of the pivot.
  const double reach = std::hypot(std::max<double>(pivot_x + 1, bitmap.width - pivot_x),
                                  std::max<double>(pivot_y + 1, bitmap.height - pivot_y));
  const int x0 = std::max(0, static_cast<int>(std::floor((cx - reach) * scale)));
  const int y0 = std::max(0, static_cast<int>(std::floor((cy - reach) * scale)));
  const int x1 = std::min(picture.width, static_cast<int>(std::ceil((cx + reach) * scale)));
  const int y1 = std::min(picture.height, static_cast<int>(std::ceil((cy + reach) * scale)));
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
          const int sx = static_cast<int>(std::floor(pivot_x + 0.5 + u));
          const int sy = static_cast<int>(std::floor(pivot_y + 0.5 + v));
          if (sx < 0 || sy < 0 || sx >= bitmap.width || sy >= bitmap.height) continue;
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

double raw_value(const Host& host, std::uint32_t var) {
  const auto token = host.read<std::uint32_t>(var + offsetof(gauge::HostVar, token));
  if (token != 0) {
    if (const auto stored = host.variable(token)) return std::bit_cast<double>(*stored);
  }
  return host.read<double>(var + offsetof(gauge::HostVar, value));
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
  const double span = b.value - a.value;
  const double t = span > 0 ? std::clamp((value - a.value) / span, 0.0, 1.0) : 0.0;
  return from + t * turn;
}

Rendering render(Host& host, const RenderOptions& options) {
  if (options.scale < 1) throw std::invalid_argument("render: the scale must be at least 1");
  for (const auto& [token, raw] : options.variables) host.set_variable_bytes(token, raw);
  host.setup();
  for (const auto& [x, y] : options.clicks) host.click(x, y);

  Rendering out;
  out.events = host.events();
  const GaugeRecords records = read_gauge_records(host);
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
  auto value_of = [&](const ElementRecords& element, Side side, std::uint32_t var_offset,
                      std::uint32_t callback) -> double {
    for (const ValueOverride& o : values) {
      if (o.element == element.index && o.side == side) return o.value;
    }
    if (callback != 0) return host.element_value(element.address, side);
    return raw_value(host, element.address + var_offset);
  };

  std::vector<DrawnElement> placed;
  for (const ElementRecords& element : records.elements) {
    DrawnElement drawn;
    drawn.index = element.index;
    drawn.kind = element.header.kind;
    drawn.bitmap = element.header.bitmap_id;
    const gauge::ElementHeader& h = element.header;
    drawn.left = h.x - h.offset_x;
    drawn.top = h.y - h.offset_y;
    if (element.needle) {
      drawn.value = value_of(element, Side::kMain, offsetof(gauge::Needle, var), element.needle->callback);
      const std::optional<double> angle = needle_angle(element.dial_points, h.x, h.y, drawn.value);
      if (!angle) {
        drawn.note = "the needle has no dial table of two points or more";
      } else {
        drawn.angle = *angle;
      }
    } else if (element.slider) {
      const gauge::Slider& slider = *element.slider;
      drawn.x_value = value_of(element, Side::kX, offsetof(gauge::Slider, x_var), slider.x_callback);
      drawn.value = value_of(element, Side::kY, offsetof(gauge::Slider, y_var), slider.y_callback);
      drawn.left += to_pixel(drawn.x_value * slider.x_scale);
      drawn.top += to_pixel(drawn.value * slider.y_scale);
    } else if (element.frame_image) {
      const gauge::FrameImage& frame = *element.frame_image;
      drawn.value = value_of(element, Side::kMain, offsetof(gauge::FrameImage, var), frame.callback);
      if (frame.frame_count == 0) {
        drawn.note = "the frame image has no frames";
      } else {
        const double picked = std::isfinite(drawn.value) ? std::trunc(drawn.value) : 0.0;
        const auto index = static_cast<std::uint32_t>(std::clamp(picked, 0.0, double(frame.frame_count - 1)));
        drawn.bitmap = h.bitmap_id + frame.frame_step * index;
      }
    } else if (!element.static_image) {
      drawn.note = "an element of unknown kind " + std::to_string(h.kind);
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
  if (scale < 1) throw std::invalid_argument("render: the scale must be at least 1");
  const Bitmap& background = background_bitmap(image, records);
  Picture picture(background.width * scale, background.height * scale);
  for (const DrawnElement& drawn : placed) {
    if (!drawn.drawn || drawn.index >= records.elements.size()) continue;
    const Bitmap* bitmap = image.bitmap(drawn.bitmap);
    if (bitmap == nullptr) continue;
    const gauge::ElementHeader& h = records.elements[drawn.index].header;
    if (drawn.kind == gauge::kNeedle) {
      draw_turned(picture, *bitmap, h.offset_x, h.offset_y, h.x, h.y, drawn.angle, scale);
    } else {
      blit(picture, *bitmap, drawn.left, drawn.top, scale);
    }
  }
  return picture;
}

void write_png(const std::filesystem::path& path, const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  static_assert(sizeof(Rgba) == 4);
  if (png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error(path.string() + ": cannot write the PNG file: " + image.message);
  }
}

Picture read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    throw std::runtime_error(path.string() + ": cannot read the PNG file: " + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Picture picture(static_cast<int>(image.width), static_cast<int>(image.height));
  if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error(path.string() + ": cannot read the PNG file: " + image.message);
  }
  return picture;
}

}  // namespace bench
