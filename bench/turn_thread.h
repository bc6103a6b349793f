// One long-lived thread that runs jobs one at a time and gives each job's CPU time on that
// thread, as a sync loop runs its turns on a thread of its own and reuses that thread's heap.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tallowfen::bench {

class TurnThread {
 public:
  TurnThread();
  ~TurnThread();
  TurnThread(const TurnThread&) = delete;
  TurnThread& operator=(const TurnThread&) = delete;

  // Runs `job` on the thread and waits for it; returns the CPU seconds the thread spent in it
  // (CLOCK_THREAD_CPUTIME_ID: time waiting for the disk or the server is not counted).
  double run(const std::function<void()>& job);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* job_ = nullptr;  // set while a job waits or runs
  double cpu_seconds_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last member: started once the rest exists
};

}  // namespace tallowfen::bench
