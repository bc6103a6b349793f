// The name of the operating system the program runs on, as the ingest payload's session
// metadata reports it ("linux" here, "windows" in a Windows build).
#pragma once

#include <string_view>

namespace tallowfen {

extern const std::string_view OS_NAME;

}  // namespace tallowfen
