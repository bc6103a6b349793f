// Writes the generated context as C++ source: constant data that assemble_app_context turns
// into an AppContext at start-up.
#pragma once

#include <string>

#include "context/generator/page_assets.h"
#include "context/generator/settings.h"
#include "context/generator/window_icon.h"

namespace tallowfen::context_generator {

std::string emit_context_source(const Settings& settings, const PageAssets& page,
                                const RgbaImage& window_icon);

}  // namespace tallowfen::context_generator
