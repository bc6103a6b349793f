/*
 * Defines the operating-system name this Linux build reports, "linux".
 */
#include "platform/os_name.h"

namespace tallowfen {

const std::string_view OS_NAME = "linux";

}  // namespace tallowfen
