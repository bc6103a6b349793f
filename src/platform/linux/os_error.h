// The operating system's description of an error number, as every platform error text gives
// it: "No such file or directory (os error 2)".
#pragma once

#include <string>

#include "common/result.h"

namespace tallowfen {

std::string os_error_text(int error_number);

inline Error os_error(int error_number) {
  return fail(os_error_text(error_number));
}

}  // namespace tallowfen
