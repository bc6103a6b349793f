// A thread with a chosen name and stack size whose end the caller waits for; start-up builds the
// application context on one. Linux keeps at most 15 bytes of a thread's name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowfen {

inline constexpr std::size_t kMaxThreadNameBytes = 15;

// The longest prefix of `name` that the system keeps as a thread name.
std::string thread_name_prefix(std::string_view name);

// Runs `work` on a new thread named `name` (cut to the prefix above) with `stack_size` bytes of
// stack, and waits for it to end. Fails, with the system's description of the error, only when
// the thread cannot be created; `work` must not throw.
Result<void> run_on_new_thread(std::string_view name, std::size_t stack_size,
                               std::function<void()> work);

// The stack size of the calling thread, for checks.
std::size_t current_thread_stack_size();

}  // namespace tallowfen
