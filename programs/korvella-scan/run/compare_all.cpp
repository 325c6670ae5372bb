/*
 * Runs comparisons over a pool of threads. RunJobs hands out unit indexes from a shared counter to
 * at most `jobs` threads and calls `waiting` on the calling thread while they work; CompareAll
 * uses it to turn each Task into a Row through Compare. Each job has its own KeptFile, which keeps
 * a task's first file open for that job's next task, and its own InFlight slot, which the
 * library's watch fills and `waiting` reads summed. CompareAll calls `done` and `waiting` under
 * one lock, never two at once.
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

// The open file is reused when the name is the same and Rewind succeeds, so tasks sharing file1
// open it once; otherwise the old one is closed first. A failed open leaves file_ kNotOpen, so the
// next call opens afresh.
scan_system::OpenFile KeptFile::Open(const std::string& name, std::string& error) {
  if (file_ != scan_system::kNotOpen) {
    if (name == name_ && scan_system::Rewind(file_)) return file_;
    scan_system::Close(file_);
  }
  name_ = name;
  file_ = scan_system::OpenForReading(name, error);
  return file_;
}

// Only file2 is closed here; file1 stays with `first` for the job's next task. A file that cannot
// be opened gives a row with notOpened and failedFile and no comparison.
Row Compare(const Task& task, KeptFile& first, const korvella_watch* watch) {
  Row row;
  row.name = task.name;
  const auto notOpened = [&row](std::string_view file, std::string words) {
    row.notOpened = std::move(words);
    row.failedFile = file;
    return row;
  };
  std::string error;
  const scan_system::OpenFile file1 = first.Open(*task.file1, error);
  if (file1 == scan_system::kNotOpen) return notOpened(*task.file1, error);
  const scan_system::OpenFile file2 = scan_system::OpenForReading(*task.file2, error);
  if (file2 == scan_system::kNotOpen) return notOpened(*task.file2, error);
  row.code =
      korvella_compare_open_files_watched(file1, file2, watch, &row.scores, &row.details, nullptr);
  if (row.code == 0) {
    // The share's measure: files of one size were compared whole.
    row.larger = row.scores.compared_length;
    if ((row.details & KORVELLA_SIZES_DIFFER) != 0) {
      row.larger = std::max({row.larger, scan_system::SizeOf(file1), scan_system::SizeOf(file2)});
    }
  }
  scan_system::Close(file2);
  if (row.code != 0) {
    // Without KORVELLA_IN_FILE1 in the details, the fault is put on file2.
    row.failedFile = (row.details & KORVELLA_IN_FILE1) != 0 ? *task.file1 : *task.file2;
  }
  return row;
}

// hardware_concurrency may return 0; the floor keeps one job.
unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

// jobs 8 for 3 units gives 3; 0 units or 0 jobs still give 1 thread, which with no units finds
// nothing to do and ends.
std::size_t JobsFor(std::size_t units, unsigned jobs) {
  return std::max<std::size_t>(1, std::min<std::size_t>(jobs, units));
}

// The library calls this through the watch with the job's slot; the count it stores is what Sum
// reads from the waiting thread.
int InFlight::Told(void* slot, std::uint64_t done, std::uint64_t) {
  static_cast<std::atomic<std::uint64_t>*>(slot)->store(done, std::memory_order_relaxed);
  return 0;
}

std::uint64_t InFlight::Sum() const {
  std::uint64_t sum = 0;
  for (const auto& slot : slots_) sum += slot.load(std::memory_order_relaxed);
  return sum;
}

void RunJobs(std::size_t units, unsigned jobs, korvella_stop* stop,
             const std::function<void(std::size_t unit, std::size_t job)>& unit,
             const std::function<void()>& waiting) {
  std::mutex lock;
  std::condition_variable allDone;
  std::atomic<std::size_t> next{0};
  const std::size_t count = JobsFor(units, jobs);
  std::size_t working = count;  // threads that have not ended their work
  const auto work = [&](std::size_t job) {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      // The stop is checked before each unit, so once it is raised each thread finishes at most
      // the unit it is in.
      if (index >= units || korvella_stop_raised(stop)) break;
      unit(index, job);
    }
    const std::lock_guard<std::mutex> held(lock);
    if (--working == 0) allDone.notify_one();
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work, i);
  } catch (const std::exception&) {
    // No more threads to be had: those started do the work, or this one.
    {
      const std::lock_guard<std::mutex> held(lock);
      // Only started threads will decrement `working`; with none started it is set to 1 for this
      // thread's own work(0), whose decrement brings it to 0.
      working -= count - threads.size();
      if (threads.empty()) working = 1;
    }
    if (threads.empty()) work(0);
  }
  {
    std::unique_lock<std::mutex> held(lock);
    while (working != 0) {
      // Each pass calls `waiting` with the lock held, at least every 40 ms and once more after the
      // last thread's wake-up; if all have ended before the lock is taken, it is not called.
      allDone.wait_for(held, std::chrono::milliseconds(40));
      waiting();
    }
  }
  for (std::thread& thread : threads) thread.join();
}

void CompareAll(const std::vector<Task>& tasks, unsigned jobs, korvella_stop* stop,
                const std::function<void(std::size_t index, Row&& row)>& done,
                const std::function<void(std::uint64_t inFlight)>& waiting) {
  std::mutex lock;  // over `done` and `waiting`
  // The same count that RunJobs computes from the same arguments, so each job index it passes fits
  // `first` and the slots.
  const std::size_t count = JobsFor(tasks.size(), jobs);
  InFlight inFlight(count);
  std::vector<KeptFile> first(count);
  RunJobs(
      tasks.size(), jobs, stop,
      [&](std::size_t index, std::size_t job) {
        std::atomic<std::uint64_t>& slot = inFlight.Slot(job);
        const korvella_watch watch{&InFlight::Told, &slot, stop};
        Row row = Compare(tasks[index], first[job], &watch);
        const std::lock_guard<std::mutex> held(lock);
        // Zeroed under the lock that `done` runs under, so a `waiting` call sees a task's progress
        // in its slot only until its row is delivered.
        slot.store(0, std::memory_order_relaxed);
        // Stopped: the stop is raised, and no job takes another task.
        if (row.code != KORVELLA_ERROR_STOPPED) done(index, std::move(row));
      },
      [&] {
        const std::lock_guard<std::mutex> held(lock);
        waiting(inFlight.Sum());
      });
}

}  // namespace korvella::scan
