#include "worker/worker.h"

#include <memory>

namespace korvella {

bool Worker::EnsureStarted() {
  if (state_ == State::NotTried) {
    generation_ = platform::ForkGeneration();
    // Where forks cannot be counted, a thread lost in one could not be told.
    const bool started = generation_ != platform::kForksUncounted &&
                         platform::StartThread(
                             thread_, [](void* self) { static_cast<Worker*>(self)->Loop(); }, this);
    state_ = started ? State::Running : State::Unavailable;
  }
  return state_ == State::Running;
}

void Worker::Stop() {
  if (state_ == State::Running && !DropIfLostInFork()) {
    stop_.store(true, std::memory_order_relaxed);
    start_.release();
    platform::JoinThread(thread_);
    stop_.store(false, std::memory_order_relaxed);
    // Runs that the thread ended and nobody waited for.
    while (done_.try_acquire()) {
    }
  }
  // A thread the system refused now may be had next time.
  state_ = State::NotTried;
}

bool Worker::DropIfLostInFork() {
  if (state_ != State::Running || platform::ForkGeneration() == generation_) return false;
  // The semaphores may hold a release the thread never took.
  std::destroy_at(&start_);
  std::construct_at(&start_, 0);
  std::destroy_at(&done_);
  std::construct_at(&done_, 0);
  state_ = State::NotTried;
  return true;
}

void Worker::Loop() {
  if (priority_ == Priority::Lowered) platform::LowerThisThreadsPriority();
  for (;;) {
    start_.acquire();
    if (stop_.load(std::memory_order_relaxed)) return;
    job_(argument_);
    done_.release();
  }
}

}  // namespace korvella
