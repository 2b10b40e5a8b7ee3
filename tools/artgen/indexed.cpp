#include "indexed.h"

#include <libimagequant.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace artgen {
namespace {

// The pictures are small: the slowest, most thorough palette search costs nothing.
constexpr int kQuantiserSpeed = 1;
// Dithering would sprinkle neighbouring entries over flat faces and lettering; the colour
// tables are wide enough for the ramps without it.
constexpr float kDitheringLevel = 0.0f;
// The quantiser's default gamma.
constexpr double kDefaultGamma = 0.0;
// Importance of a pixel to the palette search: pixels that take the black entry do not count.
constexpr unsigned char kIgnored = 0;
constexpr unsigned char kCounted = 255;

template <class T, void (*Destroy)(T*)>
struct LiqDeleter {
  void operator()(T* p) const { Destroy(p); }
};
using AttrPtr = std::unique_ptr<liq_attr, LiqDeleter<liq_attr, liq_attr_destroy>>;
using ImagePtr = std::unique_ptr<liq_image, LiqDeleter<liq_image, liq_image_destroy>>;
using HistogramPtr = std::unique_ptr<liq_histogram, LiqDeleter<liq_histogram, liq_histogram_destroy>>;
using ResultPtr = std::unique_ptr<liq_result, LiqDeleter<liq_result, liq_result_destroy>>;

void require_liq(liq_error error, const char* what) {
  if (error != LIQ_OK) {
    throw std::runtime_error(std::string("quantiser: ") + what + " failed (error " +
                             std::to_string(static_cast<int>(error)) + ")");
  }
}

liq_color to_liq(Rgb c) { return {c.r, c.g, c.b, 255}; }
Rgb from_liq(liq_color c) { return {c.r, c.g, c.b}; }

// The quantiser's palette may round a very dark cluster to pure black; that entry must not be
// the black one.
Rgb never_black(Rgb c) { return c == kPureBlack ? kNearBlack : c; }

// A picture as the quantiser sees it: pure black where black is allowed is left out of the
// palette search (those pixels take the black entry), pure black anywhere else is lifted to
// near-black.
struct PreparedPicture {
  int width = 0;
  int height = 0;
  std::vector<liq_color> rgba;
  std::vector<unsigned char> importance;
  std::vector<bool> takes_black;
  ImagePtr image;
};

PreparedPicture prepare(const liq_attr* attr, const QuantiseInput& input) {
  const Canvas& canvas = *input.canvas;
  PreparedPicture picture;
  picture.width = canvas.width();
  picture.height = canvas.height();
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const Rgb colour = canvas.pixel(x, y);
      const bool black = colour == kPureBlack && input.black_allowed(x, y);
      picture.rgba.push_back(to_liq(black ? colour : never_black(colour)));
      picture.importance.push_back(black ? kIgnored : kCounted);
      picture.takes_black.push_back(black);
    }
  }
  picture.image.reset(liq_image_create_rgba(attr, picture.rgba.data(), picture.width, picture.height, kDefaultGamma));
  if (!picture.image) throw std::runtime_error("quantiser: cannot take a picture");
  require_liq(liq_image_set_importance_map(picture.image.get(), picture.importance.data(), picture.importance.size(),
                                           LIQ_COPY_PIXELS),
              "setting the importance map");
  return picture;
}

void require_index(int index, const char* what) {
  if (index < 0 || index >= kPaletteSize) {
    throw std::invalid_argument(std::string(what) + " lies outside the colour table");
  }
}

// The final colour table, and the entry that each of the quantiser's colours moved to.
struct Arrangement {
  Palette palette{};
  std::vector<std::uint8_t> entry_of;
};

// Puts black and the fixed colours where the layout wants them and the quantiser's other colours
// into the free entries in order; entries left over repeat near-black.
Arrangement arrange(const liq_palette& found, const PaletteLayout& layout) {
  require_index(layout.black_index, "the black entry");
  Arrangement arrangement;
  arrangement.palette.fill(kNearBlack);
  arrangement.palette[layout.black_index] = kPureBlack;
  std::array<bool, kPaletteSize> taken{};
  taken[layout.black_index] = true;

  std::vector<int> entry_of(found.count, -1);
  for (const FixedColour& fixed : layout.fixed) {
    if (!fixed.index) continue;
    require_index(*fixed.index, "a fixed colour's entry");
    if (taken[*fixed.index]) throw std::invalid_argument("two colours want the same entry");
    unsigned j = 0;
    while (j < found.count && (entry_of[j] >= 0 || from_liq(found.entries[j]) != fixed.colour)) ++j;
    if (j == found.count) throw std::runtime_error("quantiser: a fixed colour went missing");
    entry_of[j] = *fixed.index;
    taken[*fixed.index] = true;
  }
  int next_free = 0;
  for (int& entry : entry_of) {
    if (entry >= 0) continue;
    while (taken[next_free]) ++next_free;
    entry = next_free;
    taken[next_free] = true;
  }
  for (unsigned j = 0; j < found.count; ++j) {
    arrangement.palette[entry_of[j]] = never_black(from_liq(found.entries[j]));
    arrangement.entry_of.push_back(static_cast<std::uint8_t>(entry_of[j]));
  }
  return arrangement;
}

IndexedBitmap remap(liq_result* result, const PreparedPicture& picture, const Arrangement& arrangement,
                    int black_index) {
  std::vector<unsigned char> found(picture.rgba.size());
  require_liq(liq_write_remapped_image(result, picture.image.get(), found.data(), found.size()), "remapping");
  IndexedBitmap bitmap{picture.width, picture.height, arrangement.palette, {}};
  bitmap.pixels.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    bitmap.pixels.push_back(picture.takes_black[i] ? static_cast<std::uint8_t>(black_index)
                                                   : arrangement.entry_of.at(found[i]));
  }
  return bitmap;
}

}  // namespace

std::vector<IndexedBitmap> quantise_shared(std::span<const QuantiseInput> pictures, const PaletteLayout& layout) {
  AttrPtr attr(liq_attr_create());
  if (!attr) throw std::runtime_error("quantiser: cannot start");
  require_liq(liq_set_max_colors(attr.get(), kPaletteSize - 1), "reserving the black entry");
  require_liq(liq_set_speed(attr.get(), kQuantiserSpeed), "setting the speed");

  HistogramPtr histogram(liq_histogram_create(attr.get()));
  std::vector<PreparedPicture> prepared;
  for (const QuantiseInput& input : pictures) {
    prepared.push_back(prepare(attr.get(), input));
    require_liq(liq_histogram_add_image(histogram.get(), attr.get(), prepared.back().image.get()), "counting colours");
  }
  for (const FixedColour& fixed : layout.fixed) {
    require_liq(liq_histogram_add_fixed_color(histogram.get(), to_liq(fixed.colour), kDefaultGamma), "fixing a colour");
  }

  liq_result* raw_result = nullptr;
  require_liq(liq_histogram_quantize(histogram.get(), attr.get(), &raw_result), "quantising");
  ResultPtr result(raw_result);
  require_liq(liq_set_dithering_level(result.get(), kDitheringLevel), "setting dithering");

  const Arrangement arrangement = arrange(*liq_get_palette(result.get()), layout);
  std::vector<IndexedBitmap> bitmaps;
  for (const PreparedPicture& picture : prepared) {
    bitmaps.push_back(remap(result.get(), picture, arrangement, layout.black_index));
  }
  return bitmaps;
}

IndexedBitmap quantise(const Canvas& canvas, const BlackAllowed& black_allowed, const PaletteLayout& layout) {
  const QuantiseInput input{&canvas, black_allowed};
  return std::move(quantise_shared(std::span(&input, 1), layout).front());
}

IndexedBitmap crop(const IndexedBitmap& bitmap, const PixelRect& area) {
  if (area.left < 0 || area.top < 0 || area.right >= bitmap.width || area.bottom >= bitmap.height ||
      area.width() <= 0 || area.height() <= 0) {
    throw std::invalid_argument("crop area outside the bitmap");
  }
  IndexedBitmap piece{area.width(), area.height(), bitmap.palette, {}};
  piece.pixels.reserve(static_cast<std::size_t>(piece.width) * piece.height);
  for (int y = area.top; y <= area.bottom; ++y) {
    const auto row = bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(y) * bitmap.width;
    piece.pixels.insert(piece.pixels.end(), row + area.left, row + area.right + 1);
  }
  return piece;
}

}  // namespace artgen
