// Detached tasks.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "shell/task_runtime.h"

namespace tallowfen::shell {
namespace {

// Both get() calls block until their detached task has run. Seeing 2 after the task that throws in
// between shows the exception ended only its own task.
TEST(ThreadsTest, TasksRunDetachedAndAnEscapingExceptionEndsOnlyItsTask) {
  std::promise<int> first, second;
  ASSERT_TRUE(spawn_task([&] { first.set_value(1); }).ok());
  ASSERT_TRUE(spawn_task([] { throw std::runtime_error("boom"); }).ok());
  ASSERT_TRUE(spawn_task([&] { second.set_value(2); }).ok());
  EXPECT_EQ(first.get_future().get(), 1);
  EXPECT_EQ(second.get_future().get(), 2);
}

}  // namespace
}  // namespace tallowfen::shell
