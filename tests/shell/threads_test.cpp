// The context thread (a chosen name and stack, waited for) and detached tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <limits>

#include "shell/named_thread.h"
#include "shell/task_runtime.h"

namespace tallowfen::shell {
namespace {

std::string own_thread_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadsTest, ContextThreadTakesTheLongestNamePrefixLinuxKeepsAndAnEightMebibyteStack) {
  EXPECT_EQ(thread_name_prefix("generated desktop context creation"), "generated deskt");
  EXPECT_EQ(thread_name_prefix("short"), "short");
  std::string name;
  std::size_t stack = 0;
  auto ran = run_on_new_thread("generated desktop context creation", 8 * 1024 * 1024, [&] {
    name = own_thread_name();
    stack = current_thread_stack_size();
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(name, "generated deskt");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(ThreadsTest, ThreadThatCannotBeCreatedReportsTheSystemsDescription) {
  bool ran = false;
  auto result = run_on_new_thread("too big", std::numeric_limits<std::size_t>::max() / 2,
                                  [&] { ran = true; });
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(ran);
  EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
}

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
