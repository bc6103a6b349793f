// The window icon as the shell needs it: the pixels of a PNG decoded to RGBA, 8 bits a channel,
// rows from top to bottom.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"

namespace tallowfen::context_generator {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

Result<RgbaImage> decode_png_rgba(const std::filesystem::path& png_file);

}  // namespace tallowfen::context_generator
