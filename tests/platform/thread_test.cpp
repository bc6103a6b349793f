// The context thread: a chosen name and stack, waited for.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

namespace tallowfen {
namespace {

// Linux exposes the calling thread's name here, and stores at most 15 characters of it.
std::string own_thread_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadsTest, ContextThreadTakesTheLongestNamePrefixLinuxKeepsAndAnEightMebibyteStack) {
  // A 34-character name keeps its first 15 characters, "generated deskt", and a name shorter than
  // that stays whole.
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
  // 8 × 1024 × 1024 = 8388608 bytes, and the thread must report exactly this size.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(ThreadsTest, ThreadThatCannotBeCreatedReportsTheSystemsDescription) {
  bool ran = false;
  // Half of SIZE_MAX cannot be given as a stack, so creation fails before the body runs, and the
  // error carries the system's text with "(os error N)".
  auto result = run_on_new_thread("too big", std::numeric_limits<std::size_t>::max() / 2,
                                  [&] { ran = true; });
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(ran);
  EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
}

}  // namespace
}  // namespace tallowfen
