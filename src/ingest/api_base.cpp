#include "ingest/api_base.h"

namespace tallowfen {

// Only this file sees the build setting, so changing it rebuilds one file.
const std::string_view DEFAULT_API_BASE = TALLOWFEN_DEFAULT_API_BASE;

}  // namespace tallowfen
