/*
 * Decodes a PNG file into 8-bit RGBA with libpng's simplified png_image API. The whole file is
 * read into memory, and the header read sets the width and height. A PNG_IMAGE_SIZE buffer
 * receives the converted rows, and PngImage frees the decoder state on every return path.
 */
#include "context/generator/window_icon.h"

#include <png.h>

#include <fstream>
#include <iterator>

namespace tallowfen::context_generator {
namespace {

// Owns a png_image's decoder state from the start of a read; freeing twice is harmless.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  ~PngImage() { png_image_free(&image); }
};

}  // namespace

Result<RgbaImage> decode_png_rgba(const std::filesystem::path& png_file) {
  std::ifstream in(png_file, std::ios::binary);
  if (!in) return fail("cannot read " + png_file.string());
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  PngImage png;
  png_image& image = png.image;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    return fail(png_file.string() + ": " + image.message);
  }
  // Asking for RGBA makes libpng convert every colour type, so the buffer holds 4 bytes per pixel.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    return fail(png_file.string() + ": " + image.message);
  }
  return out;
}

}  // namespace tallowfen::context_generator
