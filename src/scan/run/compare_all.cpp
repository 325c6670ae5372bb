#include "run/compare_all.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvella::scan {

Row Compare(const Task& task) {
  Row row;
  row.name = task.name;
  row.code = korvella_compare_files_ex(task.file1.c_str(), task.file2.c_str(), &row.scores,
                                       &row.details, &row.systemError);
  if (row.code != 0)
    row.failedFile = (row.details & KORVELLA_IN_FILE1) != 0 ? task.file1 : task.file2;
  return row;
}

unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

void CompareAll(const std::vector<Task>& tasks, unsigned jobs,
                const std::function<void(std::size_t index, Row&& row)>& done,
                const std::function<void()>& waiting) {
  std::mutex lock;
  std::condition_variable allDone;
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;
  const auto work = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= tasks.size()) return;
      Row row = Compare(tasks[index]);
      const std::lock_guard<std::mutex> held(lock);
      done(index, std::move(row));
      if (++finished == tasks.size()) allDone.notify_one();
    }
  };
  std::vector<std::thread> threads;
  const std::size_t count = std::min<std::size_t>(jobs, tasks.size());
  try {
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: those started do the work, or this one.
    if (threads.empty()) work();
  }
  {
    std::unique_lock<std::mutex> held(lock);
    while (finished != tasks.size()) {
      allDone.wait_for(held, std::chrono::milliseconds(250));
      waiting();
    }
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace korvella::scan
