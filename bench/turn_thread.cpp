/*
 * Runs each job given to run on one worker thread and reports that job's CPU time from the
 * thread's own clock. run and serve share job_, cpu_seconds_ and stop_ under one mutex and one
 * condition variable: run publishes a pointer to the job, and serve runs it and clears the pointer
 * to hand back the result.
 */
#include "turn_thread.h"

#include <ctime>

namespace tallowfen::bench {
namespace {

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

TurnThread::TurnThread() : thread_([this] { serve(); }) {}

TurnThread::~TurnThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

double TurnThread::run(const std::function<void()>& job) {
  std::unique_lock lock(mutex_);
  // A second caller waits here until the slot is free, so jobs never overlap.
  wake_.wait(lock, [this] { return job_ == nullptr; });
  job_ = &job;
  wake_.notify_all();
  wake_.wait(lock, [this] { return job_ == nullptr; });
  return cpu_seconds_;
}

void TurnThread::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
    if (stop_) return;
    const std::function<void()>& job = *job_;
    // The lock is released while the job runs; job_ stays set, so other callers keep waiting.
    lock.unlock();
    const double start = thread_cpu_seconds();
    job();
    const double spent = thread_cpu_seconds() - start;
    lock.lock();
    cpu_seconds_ = spent;
    job_ = nullptr;
    wake_.notify_all();
  }
}

}  // namespace tallowfen::bench
