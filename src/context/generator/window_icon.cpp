#include "context/generator/window_icon.h"

#include <png.h>

#include <fstream>
#include <iterator>

namespace tallowfen::context_generator {

Result<RgbaImage> decode_png_rgba(const std::filesystem::path& png_file) {
  std::ifstream in(png_file, std::ios::binary);
  if (!in) return fail("cannot read " + png_file.string());
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    return fail(png_file.string() + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(png_file.string() + ": " + message);
  }
  return out;
}

}  // namespace tallowfen::context_generator
