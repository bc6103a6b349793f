/*
 * Runs work on a pthread with a chosen name and stack size, and waits for it. run_on_new_thread
 * keeps a ThreadStart on its own stack, and thread_main reads it on the new thread; the join
 * before returning keeps that object alive for the thread's whole life.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <memory>

#include "platform/linux/os_error.h"

namespace tallowfen {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->work();
  return nullptr;
}

}  // namespace

// substr clamps to the view's length, so a name of 15 bytes or fewer comes back whole.
std::string thread_name_prefix(std::string_view name) {
  return std::string(name.substr(0, kMaxThreadNameBytes));
}

Result<void> run_on_new_thread(std::string_view name, std::size_t stack_size,
                               std::function<void()> work) {
  ThreadStart start{thread_name_prefix(name), std::move(work)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return os_error(rc);
  std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attr_guard(&attr, pthread_attr_destroy);
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) return os_error(rc);
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, thread_main, &start); rc != 0) return os_error(rc);
  pthread_join(thread, nullptr);
  return {};
}

std::size_t current_thread_stack_size() {
  pthread_attr_t attr;
  // Zero stands for a stack size that could not be read.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

}  // namespace tallowfen
