#include "platform/process.h"

#include <signal.h>

namespace tallowfen {

void ignore_file_size_limit_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  // Cannot fail: the signal number is valid and catchable.
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace tallowfen
