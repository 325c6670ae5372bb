/*
 * Runs many two-file comparisons on a pool of threads, each pulling the next task index from a
 * shared atomic counter. Each thread owns one KeptFile, so when a thread takes tasks in a row with
 * the same first file, they reuse one handle rewound to its start. The second file is opened and
 * closed for each task. Rows reach the caller's done callback under one mutex, while the calling
 * thread wakes every quarter second to run waiting until the finished count reaches the task
 * count.
 */
#include "run/compare_all.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace korvella::scan {

KeptFile::~KeptFile() {
  if (file_ != scan_system::kNotOpen) scan_system::Close(file_);
}

scan_system::OpenFile KeptFile::Open(const std::string& name, std::string& error) {
  if (file_ != scan_system::kNotOpen) {
    // The handle is reused only for the same name and a successful rewind; otherwise it is closed
    // and the name opened afresh.
    if (name == name_ && scan_system::Rewind(file_)) return file_;
    scan_system::Close(file_);
  }
  name_ = name;
  file_ = scan_system::OpenForReading(name, error);
  return file_;
}

Row Compare(const Task& task, KeptFile& first) {
  Row row;
  row.name = task.name;
  const auto notOpened = [&row](const std::string& file, std::string words) {
    row.notOpened = std::move(words);
    row.failedFile = file;
    return row;
  };
  std::string error;
  const scan_system::OpenFile file1 = first.Open(task.file1, error);
  if (file1 == scan_system::kNotOpen) return notOpened(task.file1, error);
  const scan_system::OpenFile file2 = scan_system::OpenForReading(task.file2, error);
  if (file2 == scan_system::kNotOpen) return notOpened(task.file2, error);
  row.code = korvella_compare_open_files(file1, file2, &row.scores, &row.details);
  scan_system::Close(file2);
  if (row.code != 0) {
    // On a library failure, the KORVELLA_IN_FILE1 bit in details picks which file to name.
    row.failedFile = (row.details & KORVELLA_IN_FILE1) != 0 ? task.file1 : task.file2;
  }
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
    KeptFile first;
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= tasks.size()) return;
      Row row = Compare(tasks[index], first);
      const std::lock_guard<std::mutex> held(lock);
      done(index, std::move(row));
      if (++finished == tasks.size()) allDone.notify_one();
    }
  };
  std::vector<std::thread> threads;
  // There are never more threads than tasks; with no tasks, finished already equals zero and the
  // wait below is skipped.
  const std::size_t count = std::min<std::size_t>(jobs, tasks.size());
  try {
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
  } catch (const std::exception&) {
    // No more threads to be had: those started do the work, or this one.
    if (threads.empty()) work();
  }
  {
    std::unique_lock<std::mutex> held(lock);
    while (finished != tasks.size()) {
      allDone.wait_for(held, std::chrono::milliseconds(250));
      // This also runs once after the final wake-up, always with the lock held, so it never
      // overlaps a call to done.
      waiting();
    }
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace korvella::scan
