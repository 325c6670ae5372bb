// libkorvella inside a POSIX host: no thread-local storage, no thread left after a
// comparison, one that goes on in both processes after fork(), a cancelled thread
// that finishes its call first, and a failed allocation that changes no later digit.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "korvella.h"
#include "support/process_counts.h"
#include "support/temp_files.h"
#include "support/test_bytes.h"
#include "support/x87_control.h"

namespace {

using korvella::testing::DescriptorCount;
using korvella::testing::SettledThreadCount;
using korvella::testing::ThreadCount;

// Allocation made to fail on demand, for the library's calls too: the library
// takes operator new from the C++ runtime, which the program's own replaces.
std::atomic<bool> failAllocations{false};

}  // namespace

// Every form the library or the C++ runtime may call, each pair on malloc and
// free, so that a sanitizer's own forms never meet these.
void* operator new(std::size_t size) {
  if (failAllocations.load()) throw std::bad_alloc();
  if (void* const memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
// The pairs of the replacements above: GCC takes free() here for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Pattern(std::size_t size, unsigned step, unsigned spread) {
  return korvella::testing::TestBytes(size, step, spread);
}

struct Outcome {
  int code = -1;
  std::string precise, statistical;
};

Outcome Finish(korvella_comparison* comparison) {
  korvella_scores scores{};
  Outcome outcome;
  outcome.code = korvella_finish(comparison, &scores);
  if (outcome.code == 0) {
    outcome.precise = scores.precise;
    outcome.statistical = scores.statistical;
  }
  return outcome;
}

Outcome CompareAtOnce(const Bytes& a, const Bytes& b) {
  korvella_comparison* const comparison = korvella_create();
  korvella_feed(comparison, a.data(), b.data(), a.size());
  const Outcome outcome = Finish(comparison);
  korvella_destroy(comparison);
  return outcome;
}

TEST(LibraryHost, TheSharedLibraryHasNoThreadLocalStorage) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&korvella_create), &info), 0);
  struct Search {
    const void* base;
    bool found = false;
    bool tls = false;
  } search{info.dli_fbase};
  dl_iterate_phdr(
      [](dl_phdr_info* object, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        for (int i = 0; i < object->dlpi_phnum; ++i) {
          const auto& header = object->dlpi_phdr[i];
          // The object whose first loaded segment is where dladdr found the library.
          if (header.p_type == PT_LOAD && header.p_offset == 0 &&
              reinterpret_cast<const void*>(object->dlpi_addr + header.p_vaddr) == s.base) {
            s.found = true;
            for (int j = 0; j < object->dlpi_phnum; ++j) {
              if (object->dlpi_phdr[j].p_type == PT_TLS) s.tls = true;
            }
            return 1;
          }
        }
        return 0;
      },
      &search);
  ASSERT_TRUE(search.found) << info.dli_fname;
  EXPECT_FALSE(search.tls) << info.dli_fname << " has a TLS segment";
}

TEST(LibraryHost, ComparesOnAThreadWithA64KiBStack) {
  const Bytes a = Pattern(3000, 7, 256), b = Pattern(3000, 9, 5);
  struct Work {
    const Bytes *a, *b;
    Outcome outcome;
  } work{&a, &b, {}};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 64 KiB, or the system's least where that is more (128 KiB on aarch64).
  const long least = sysconf(_SC_THREAD_STACK_MIN);
  const std::size_t stack = std::max<std::size_t>(64u << 10, least > 0 ? std::size_t(least) : 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack), 0);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto& w = *static_cast<Work*>(data);
        w.outcome = CompareAtOnce(*w.a, *w.b);
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(started, 0) << std::strerror(started);
  pthread_join(thread, nullptr);
  const Outcome here = CompareAtOnce(a, b);
  ASSERT_EQ(work.outcome.code, 0);
  EXPECT_EQ(work.outcome.precise, here.precise);
  EXPECT_EQ(work.outcome.statistical, here.statistical);
}

#if defined(KORVELLA_TESTS_EMULATED)
// qemu-user aborts a child of a process with a second thread as soon as the child
// starts a thread of its own (qemu 7.2: "qemu_plugin_vcpu_init_hook: assertion
// failed"), as a five-line program shows: fork() is tested natively.
constexpr bool kForks = false;
#else
constexpr bool kForks = true;
#endif

// What a child wrote on its end of a pipe until that closed, and how it ended; a
// child that keeps it open for minutes is killed and counts as hung.
struct ChildEnd {
  bool ended = false;
  int status = 0;
  std::string text;
};

ChildEnd AwaitChild(pid_t child, int channel) {
  ChildEnd end;
  pollfd wait{channel, POLLIN, 0};
  char buffer[128];
  while (poll(&wait, 1, 90'000) == 1) {
    const ssize_t got = read(channel, buffer, sizeof buffer);
    if (got <= 0) {
      end.ended = true;
      break;
    }
    end.text.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel);
  if (!end.ended) kill(child, SIGKILL);
  waitpid(child, &end.status, 0);
  return end;
}

TEST(LibraryHost, NoThreadIsLeftAfterAComparisonAndForkKeepsBothSidesGoing) {
  // A piece large enough for the second thread, then small ones, gathered and
  // counted on while the next are fed.
  const std::size_t half = 3u << 20;
  const std::size_t small = 64u << 10;
  const Bytes a = Pattern(2 * half, 3, 16), b = Pattern(2 * half, 4, 16);
  const std::size_t threads = SettledThreadCount(ThreadCount());
  const Outcome whole = CompareAtOnce(a, b);
  ASSERT_EQ(whole.code, 0);

  // Files too, equal for their first 2 MiB (counted ahead on a thread of its own,
  // with a second descriptor): none of the threads or descriptors is left.
  Bytes c = b;
  std::copy(a.begin(), a.begin() + (2 << 20), c.begin());
  const std::size_t descriptors = DescriptorCount();
  korvella_scores files{};
  {
    const korvella::testing::TempFilePair pair(a, c);
    ASSERT_TRUE(pair.Written());
    ASSERT_EQ(korvella_compare_files(pair.First(), pair.Second(), &files, nullptr), 0);
  }
  EXPECT_EQ(files.precise, CompareAtOnce(a, c).precise);
  EXPECT_EQ(SettledThreadCount(threads), threads);
  EXPECT_EQ(DescriptorCount(), descriptors);

  // Fed in small pieces from `from` to `to`.
  const auto feedSmall = [&](korvella_comparison* comparison, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += small) {
      korvella_feed(comparison, a.data() + at, b.data() + at, std::min(small, to - at));
    }
  };
  // 2 MiB gathered and handed over, and then fork(), through the whole library,
  // wherever its thread then stands in that set: the engine's own test holds the
  // thread at each place it can stand (not started, in the middle, done).
  const std::size_t forkAt = half + (2u << 20);
  {
    korvella_comparison* const comparison = korvella_create();
    korvella_feed(comparison, a.data(), b.data(), half);
    feedSmall(comparison, half, forkAt);

    int channel[2] = {-1, -1};
    pid_t child = -1;
    if (kForks) {
      ASSERT_EQ(pipe(channel), 0);
      child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        close(channel[0]);
        alarm(60);  // a hang ends the child, which the parent sees
        feedSmall(comparison, forkAt, a.size());
        const Outcome outcome = Finish(comparison);
        const std::string text =
            std::to_string(outcome.code) + " " + outcome.precise + " " + outcome.statistical;
        const bool written =
            write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 1);
      }
      close(channel[1]);
    }
    feedSmall(comparison, forkAt, a.size());
    const Outcome parent = Finish(comparison);
    // A finished comparison keeps no thread waiting.
    EXPECT_EQ(SettledThreadCount(threads), threads);
    korvella_destroy(comparison);

    if (kForks) {
      const ChildEnd end = AwaitChild(child, channel[0]);
      ASSERT_TRUE(end.ended) << "the child hangs";
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
          << "child status " << end.status;
      EXPECT_EQ(end.text, "0 " + whole.precise + " " + whole.statistical);
    }
    ASSERT_EQ(parent.code, 0);
    EXPECT_EQ(parent.precise, whole.precise);
    EXPECT_EQ(parent.statistical, whole.statistical);
  }
  if (!kForks) GTEST_SKIP() << "fork() under qemu-user: the parent's side only";
}

// The library's thread, waiting between calls, leaves the signals sent to the
// process to the host's threads: a host's alarm interrupts the host's own call.
TEST(LibraryHost, TheLibrarysThreadTakesNoSignalOfTheProcess) {
  const Bytes a = Pattern(3u << 20, 5, 16), b = Pattern(3u << 20, 6, 16);
  korvella_comparison* const comparison = korvella_create();
  for (std::size_t at = 0; at < a.size(); at += 65536) {
    korvella_feed(comparison, a.data() + at, b.data() + at, 65536);
  }
  // A piece of 1 MiB is counted with the library's thread before the call returns:
  // that thread has run, so its own mask is set (a thread just started holds every
  // signal until it takes the mask it was started with).
  korvella_feed(comparison, a.data(), b.data(), 1u << 20);
  std::size_t others = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == std::to_string(getpid())) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const std::uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
      ++others;
      for (const int signal : {SIGALRM, SIGUSR1, SIGCHLD, SIGTERM, SIGINT, SIGPIPE}) {
        EXPECT_NE(blocked & (std::uint64_t{1} << (signal - 1)), 0u)
            << "signal " << signal << " open in thread " << task.path().filename();
      }
    }
  }
  EXPECT_GE(others, 1u) << "no thread of the library's while a comparison is fed";
  korvella_scores scores{};
  EXPECT_EQ(korvella_finish(comparison, &scores), 0);
  korvella_destroy(comparison);
}

// A host thread cancelled while it calls the library: the cancel is sent before
// the thread makes the call, so that it is pending at every cancellation point
// inside (open, read, the waits for the library's thread). Each call must finish
// with the digits of an uncancelled one, close what it opened, and leave the
// cancel to act after it has returned.
Outcome OutcomeOf(int code, const korvella_scores& scores) {
  Outcome outcome;
  outcome.code = code;
  if (code == 0) {
    outcome.precise = scores.precise;
    outcome.statistical = scores.statistical;
  }
  return outcome;
}

struct CancelledCall {
  std::function<Outcome()> call;
  std::atomic<bool> go{false};
  Outcome outcome;
  bool returned = false;
  bool wentOn = false;
};

// The call in a frame of its own, which returns as usual: the frame that meets the
// cancel holds nothing in scope (AddressSanitizer would otherwise find the scopes
// the cancel's unwinding left poisoned on the thread's stack).
__attribute__((noinline)) void MakeTheCall(CancelledCall& work) {
  work.outcome = work.call();
  work.returned = true;
}

void* CallThenMeetTheCancel(void* data) {
  auto& work = *static_cast<CancelledCall*>(data);
  // No cancellation point while the cancel is sent.
  while (!work.go.load()) sched_yield();
  MakeTheCall(work);
  pthread_testcancel();
  work.wentOn = true;
  return nullptr;
}

TEST(LibraryHost, AThreadCancelledInACallFinishesItFirst) {
  // Equal for their first 2 MiB, so that file 1 is also counted ahead.
  const Bytes a = Pattern(5u << 20, 13, 16);
  Bytes b = Pattern(5u << 20, 14, 16);
  std::copy(a.begin(), a.begin() + (2 << 20), b.begin());
  const korvella::testing::TempFilePair pair(a, b);
  ASSERT_TRUE(pair.Written());
  const char* const name1 = pair.First();
  const char* const name2 = pair.Second();
  const int open1 = open(name1, O_RDONLY), open2 = open(name2, O_RDONLY);
  ASSERT_TRUE(open1 >= 0 && open2 >= 0);

  const struct {
    const char* what;
    std::function<Outcome()> call;
  } cases[] = {
      {"korvella_compare_files",
       [&] {
         korvella_scores scores{};
         return OutcomeOf(korvella_compare_files(name1, name2, &scores, nullptr), scores);
       }},
      {"korvella_compare_open_files",
       [&] {
         lseek(open1, 0, SEEK_SET);
         lseek(open2, 0, SEEK_SET);
         korvella_scores scores{};
         return OutcomeOf(korvella_compare_open_files(open1, open2, &scores, nullptr), scores);
       }},
      {"create, feed in pieces, finish, destroy",
       [&] {
         korvella_comparison* const comparison = korvella_create();
         for (std::size_t at = 0; at < a.size(); at += 1u << 20) {
           korvella_feed(comparison, a.data() + at, b.data() + at, 1u << 20);
         }
         const Outcome outcome = Finish(comparison);
         korvella_destroy(comparison);
         return outcome;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted before the library runs: its thread of the call below may still be
    // ending when the call has returned.
    const std::size_t threads = SettledThreadCount(ThreadCount());
    const Outcome uncancelled = c.call();
    ASSERT_EQ(uncancelled.code, 0);
    const std::size_t descriptors = DescriptorCount();
    CancelledCall work;
    work.call = c.call;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, CallThenMeetTheCancel, &work), 0);
    ASSERT_EQ(pthread_cancel(thread), 0);
    work.go = true;
    void* ended = nullptr;
    ASSERT_EQ(pthread_join(thread, &ended), 0);
    EXPECT_EQ(ended, PTHREAD_CANCELED);
    EXPECT_TRUE(work.returned) << "the cancel acted inside the call";
    EXPECT_FALSE(work.wentOn) << "the cancel was lost";
    EXPECT_EQ(work.outcome.code, uncancelled.code);
    EXPECT_EQ(work.outcome.precise, uncancelled.precise);
    EXPECT_EQ(work.outcome.statistical, uncancelled.statistical);
    EXPECT_EQ(DescriptorCount(), descriptors);
    EXPECT_EQ(SettledThreadCount(threads), threads);
  }
  close(open1);
  close(open2);
}

using korvella::testing::ControlWord;
using korvella::testing::SetControlWord;

TEST(LibraryHost, RunningOutOfMemoryChangesNoLaterDigit) {
  // Small differences, so that the precise score is not 0 and shows every quotient.
  const Bytes a = Pattern(5000, 11, 6), b = Pattern(5000, 12, 6);
  const Outcome usual = CompareAtOnce(a, b);
  ASSERT_EQ(usual.code, 0);

  // The caller's x87 at a 24-bit significand, where there is one.
  const std::uint16_t before = ControlWord();
  SetControlWord(0x007F);
  korvella_comparison* const comparison = korvella_create();
  korvella_feed(comparison, a.data(), b.data(), a.size());
  failAllocations = true;
  const Outcome failed = Finish(comparison);
  failAllocations = false;
  korvella_feed(comparison, a.data(), b.data(), a.size());
  const Outcome after = Finish(comparison);
  korvella_destroy(comparison);
  SetControlWord(before);

  EXPECT_EQ(failed.code, KORVELLA_ERROR_OUT_OF_MEMORY);
  ASSERT_EQ(after.code, 0);
  EXPECT_EQ(after.precise, usual.precise);
  EXPECT_EQ(after.statistical, usual.statistical);
}

}  // namespace
