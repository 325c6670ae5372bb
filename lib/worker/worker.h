// A thread that does one job for its owner, again and again: started at the first
// use, woken for each run of the job, waited for, and stopped. Written once for
// every thread of the library (the counting's second thread, the count ahead).
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore>

#include "platform/platform.h"

namespace korvella {

class Worker {
 public:
  // Work that may be thrown away yields to the system's other work (see
  // platform::LowerThisThreadsPriority).
  enum class Priority { Normal, Lowered };

  // `job(argument)` is what each wake runs; it must outlive the thread.
  Worker(void (*job)(void*), void* argument, Priority priority = Priority::Normal)
      : job_(job), argument_(argument), priority_(priority) {}
  // Stops the thread: a run in course finishes first.
  ~Worker() { Stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // True while the thread runs, starting it if it has not been tried since the
  // last Stop; false when the system gives none (the owner does the job itself).
  bool EnsureStarted();
  // Runs the job once more on the thread, after the runs asked before it. Only
  // while started.
  void Wake() { start_.release(); }
  // Waits until a run asked for has ended: as many Waits as Wakes, at most.
  void Wait() { done_.acquire(); }
  // Ends the thread, if any; the next EnsureStarted may start one again.
  void Stop();
  // True when the thread is gone though it was running: the process is a child
  // made by fork(), which has no other thread, and whatever a run was doing is
  // lost with it. The worker is then set as if stopped.
  bool DropIfLostInFork();

 private:
  void Loop();

  void (*const job_)(void*);
  void* const argument_;
  const Priority priority_;
  enum class State { NotTried, Running, Unavailable };
  State state_ = State::NotTried;
  // The process the thread was started in.
  std::uint64_t generation_ = 0;
  // Read by the thread after any wake, also one that nobody waits for.
  std::atomic<bool> stop_{false};
  std::counting_semaphore<> start_{0};
  std::counting_semaphore<> done_{0};
  platform::Thread thread_;
};

}  // namespace korvella
