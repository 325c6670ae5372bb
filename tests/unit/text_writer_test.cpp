/*
 * Tests a buffered writer of text over a file handle, holding up to 256 bytes before writing them
 * out. A pipe stands in for the handle so that its read end shows what has been written out. Line
 * ends are written out at once only on a character device. An I/O error kept by the `system` calls
 * stops all writing until it is taken.
 */
#include "console/text_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace korvella {
namespace {

// A pipe whose read end tells how many bytes have been written out so far.
class PipeStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    // A non-blocking read end lets Drain return once the pipe is empty instead of waiting for more
    // bytes.
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    OpenStream(stream_, system::FileHandle{static_cast<std::uintptr_t>(fds_[1])});
    (void)system::TakeIoError();
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
    (void)system::TakeIoError();
  }
  std::string Drain() {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds_[0], buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<size_t>(got));
    return out;
  }
  int fds_[2] = {-1, -1};
  TextWriter stream_;
};

// A pipe is not a character device, so OpenStream leaves the flag false.
TEST_F(PipeStream, PipeIsNoCharacterDevice) { EXPECT_FALSE(stream_.characterDevice); }

TEST_F(PipeStream, WritesOutOnlyWhenTheBufferOverflows) {
  struct Case {
    const char* name;
    std::size_t before;  // bytes already held
    std::size_t piece;
    std::size_t writtenOut;
    std::size_t heldAfter;
  };
  const Case cases[] = {
      {"255 bytes are held", 0, 255, 0, 255},
      {"256 bytes fill exactly and are held", 0, 256, 0, 256},
      {"257 bytes write out 256", 0, 257, 256, 1},
      {"200 into 100", 100, 200, 256, 44},
      {"600 into 0 write out twice", 0, 600, 512, 88},
      {"a piece that fills the rest exactly", 100, 156, 0, 256},
      {"a full buffer writes out with the next byte", 256, 1, 256, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held bytes from the case before are dropped without being written, so each case starts with
    // an empty buffer.
    stream_.held = 0;
    Write(stream_, std::string(c.before, 'a'));
    Write(stream_, std::string(c.piece, 'b'));
    const std::string out = Drain();
    EXPECT_EQ(out.size(), c.writtenOut);
    EXPECT_EQ(stream_.held, c.heldAfter);
    // Only the first 256 bytes are checked: the a's held before come first, then b's up to the
    // full buffer.
    if (c.writtenOut >= 256) {
      EXPECT_EQ(out.substr(0, 256), std::string(c.before, 'a') + std::string(256 - c.before, 'b'));
    }
    EXPECT_FALSE(system::IoErrorPending());
  }
}

TEST_F(PipeStream, LineEndWritesOutOnlyOnACharacterDevice) {
  Write(stream_, "line");
  EndLine(stream_);
  EXPECT_EQ(Drain(), "");
  // "line" plus a two-byte line end ("\r\n", as the next check shows) makes 6 bytes held.
  EXPECT_EQ(stream_.held, 6u);
  stream_.characterDevice = true;
  EndLine(stream_);
  // The second line end is added to the 6 held bytes, and then all of them are written out
  // together.
  EXPECT_EQ(Drain(), "line\r\n\r\n");
  EXPECT_EQ(stream_.held, 0u);
}

TEST_F(PipeStream, FailedWriteOutStores101AndEmptiesTheBuffer) {
  close(fds_[0]);
  // With no reader left, writes to the pipe fail; /dev/null takes the descriptor's place so that
  // TearDown still closes a valid one.
  fds_[0] = open("/dev/null", O_RDONLY);  // the reader has gone
  // Ignoring SIGPIPE makes the failing write return an error instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  Write(stream_, "lost");
  WriteOut(stream_);
  EXPECT_EQ(stream_.held, 0u);
  EXPECT_EQ(system::TakeIoError(), 101);
}

TEST_F(PipeStream, NothingHappensWhileAFailureIsPending) {
  system::StoreIoError(2);
  Write(stream_, "x");
  EndLine(stream_);
  WriteOut(stream_);
  // While error 2 is pending, Write keeps nothing and the pending error stays 2 rather than being
  // replaced.
  EXPECT_EQ(stream_.held, 0u);
  EXPECT_EQ(system::TakeIoError(), 2);
  EXPECT_EQ(Drain(), "");
}

TEST(TextWriter, CharacterDeviceIsAskedOfTheHandle) {
  const int devNull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devNull, 0);
  TextWriter stream;
  OpenStream(stream, system::FileHandle{static_cast<std::uintptr_t>(devNull)});
  EXPECT_TRUE(stream.characterDevice);
  close(devNull);
}

TEST(TextWriter, ShortWriteOnAFullDeviceStores101) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  (void)system::TakeIoError();
  TextWriter stream;
  OpenStream(stream, system::FileHandle{static_cast<std::uintptr_t>(full)});
  Write(stream, "x");
  // Writing to /dev/full fails, so the line end is what stores the error.
  EndLine(stream);  // a character device: the line end writes out and fails
  EXPECT_EQ(system::TakeIoError(), 101);
  close(full);
}

}  // namespace
}  // namespace korvella
