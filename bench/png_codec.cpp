// PNG files through libpng's simplified API: one description of an RGBA picture for every write.
#include "png_codec.h"

#include <png.h>

#include <stdexcept>

namespace bench {
namespace {

static_assert(sizeof(Rgba) == 4, "a picture's pixels are handed to libpng as RGBA bytes");

// libpng's description of `picture`, to write it.
png_image rgba_image(const Picture& picture) {
  // The simplified API takes a zeroed png_image with `version` set. Width, height and format then
  // describe the picture's RGBA layout.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  return image;
}

}  // namespace

void write_png(const std::filesystem::path& path, const Picture& picture) {
  png_image image = rgba_image(picture);
  // A row stride of 0 lets libpng derive rows of width * 4 bytes from the format, which matches
  // Picture's packed rows.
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
  // Set after the header is read, so finish_read converts whatever the file holds to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  // Sized from the header before finish_read writes every pixel into it.
  Picture picture(static_cast<int>(image.width), static_cast<int>(image.height));
  if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error(path.string() + ": cannot read the PNG file: " + image.message);
  }
  return picture;
}

std::string encode_png(const Picture& picture) {
  png_image image = rgba_image(picture);
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only stores the needed size. The second call writes into
  // `out`, and the resize trims it to the size actually written.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("cannot encode the PNG picture: ") + image.message);
  }
  std::string out(size, '\0');
  if (png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("cannot encode the PNG picture: ") + image.message);
  }
  out.resize(size);
  return out;
}

}  // namespace bench
