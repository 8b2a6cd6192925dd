// Files through the platform layer: reads, which the layer buffers and reads ahead, give the
// file's bytes in order whatever the size of each request, and a write, a seek or a close after a
// partial read acts where the caller's reading stopped, not where the layer's did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/support/run.h"

namespace quil::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_content(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Makes the file through the layer and leaves it open at offset 0.
platform::Handle made_file(const std::string& path, const Bytes& content) {
  const platform::Handle handle = platform::create_file(path.c_str());
  EXPECT_NE(handle, platform::kInvalidHandle);
  EXPECT_TRUE(platform::write_file(handle, content.data(), content.size()));
  EXPECT_TRUE(platform::seek_file(handle, 0));
  return handle;
}

// Reads `count` bytes (fewer at the end of the file) in requests of `piece` bytes.
Bytes read_in_pieces(platform::Handle handle, std::size_t count, std::size_t piece) {
  Bytes got;
  std::vector<std::uint8_t> buffer(piece);
  while (got.size() < count) {
    const std::size_t want = std::min(piece, count - got.size());
    const std::ptrdiff_t n = platform::read_file(handle, buffer.data(), want);
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  }
  return got;
}

Bytes file_bytes(const std::string& path) {
  const platform::Handle handle = platform::open_read(path.c_str());
  EXPECT_NE(handle, platform::kInvalidHandle);
  Bytes bytes = read_in_pieces(handle, SIZE_MAX, 1 << 16);
  platform::close_file(handle);
  return bytes;
}

// Sizes around and across the layer's buffers (128 KiB), and requests from single bytes to more
// than a buffer, below and above the size that bypasses the buffer.
constexpr std::size_t kSizes[] = {0, 1, 1023, 131071, 131072, 131073, 3 * 131072 + 17, 1 << 20};
constexpr std::size_t kPieces[] = {1, 1000, 1024, 40000, 131072, 300000};

TEST(PlatformFiles, ReadsGiveTheBytesInOrder) {
  ScratchDir dir;
  for (const std::size_t size : kSizes) {
    const Bytes content = random_content(size, static_cast<unsigned>(size));
    const std::string path = dir / "F.BIN";
    platform::close_file(made_file(path, content));
    for (const std::size_t piece : kPieces) {
      if (size > 200000 && piece == 1) continue;  // slow, and 1000 covers the same paths
      SCOPED_TRACE("size " + std::to_string(size) + ", pieces of " + std::to_string(piece));
      const platform::Handle handle = platform::open_read(path.c_str());
      EXPECT_TRUE(read_in_pieces(handle, SIZE_MAX, piece) == content);
      std::uint8_t extra;
      EXPECT_EQ(platform::read_file(handle, &extra, 1), 0);
      EXPECT_TRUE(platform::close_file(handle));
    }
  }
}

TEST(PlatformFiles, AfterAPartialReadWriteSeekAndCloseActWhereTheReadStopped) {
  ScratchDir dir;
  const Bytes content = random_content((1 << 20) + 5, 7);
  const std::string path = dir / "F.BIN";
  const Bytes mark = {'X', 'Y', 'Z'};
  for (const std::size_t stop :
       {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{131071}, std::size_t{131072},
        std::size_t{131073}, std::size_t{300000}, std::size_t{700001}, content.size() - 1}) {
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{40000}}) {
      SCOPED_TRACE("stop " + std::to_string(stop) + ", pieces of " + std::to_string(piece));
      // A write goes where the reading stopped.
      platform::Handle handle = made_file(path, content);
      EXPECT_TRUE(read_in_pieces(handle, stop, piece) == Bytes(content.begin(), content.begin() + stop));
      EXPECT_TRUE(platform::write_file(handle, mark.data(), mark.size()));
      EXPECT_TRUE(platform::close_file(handle));
      Bytes expected = content;
      expected.resize(std::max(expected.size(), stop + mark.size()));
      std::copy(mark.begin(), mark.end(), expected.begin() + stop);
      EXPECT_TRUE(file_bytes(path) == expected);

      // A seek back reads the same bytes again, and a close in the middle loses nothing later.
      handle = made_file(path, content);
      read_in_pieces(handle, stop, piece);
      EXPECT_TRUE(platform::seek_file(handle, 0));
      EXPECT_TRUE(read_in_pieces(handle, SIZE_MAX, piece) == content);
      EXPECT_TRUE(platform::close_file(handle));
    }
  }
}

// A pipe cannot be read at offsets: its read-ahead reads in order, and what comes in full buffers
// and what comes in bits give the bytes in order alike.
TEST(PlatformFiles, APipeReadAheadGivesTheBytesInOrder) {
  const Bytes content = random_content((1 << 20) + 5, 11);
  for (const std::size_t chunk : {std::size_t{131072}, std::size_t{50000}}) {
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{300000}}) {
      SCOPED_TRACE("written in chunks of " + std::to_string(chunk) + ", read in pieces of " +
                   std::to_string(piece));
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // room for full buffers, which start a read-ahead
      const int saved_input = ::dup(STDIN_FILENO);
      ASSERT_GE(saved_input, 0);
      ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
      const platform::Handle handle = platform::standard_input_handle();
      ::dup2(saved_input, STDIN_FILENO);
      ::close(saved_input);
      ::close(ends[0]);
      ASSERT_NE(handle, platform::kInvalidHandle);
      std::thread writer([&] {
        // Should the reading stop early, closing the handle ends this thread's writes with EPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        for (std::size_t at = 0; at < content.size(); at += chunk) {
          const std::size_t size = std::min(chunk, content.size() - at);
          std::size_t done = 0;
          while (done < size) {
            const ssize_t n = ::write(ends[1], content.data() + at + done, size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
        }
        ::close(ends[1]);
      });
      const bool same = read_in_pieces(handle, SIZE_MAX, piece) == content;
      EXPECT_TRUE(platform::close_file(handle));
      writer.join();
      EXPECT_TRUE(same);
    }
  }
}

// The disk space a file takes, in bytes.
std::uint64_t allocated_bytes(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A reserve changes nothing of what a file holds: the bytes and the length are what was written,
// whether the reserve fell short of the end, met it or went past it (the writing stopped short
// of the promise), and a file takes no more room than its length needs once flushed.
TEST(PlatformFiles, ReservedFilesHoldWhatWasWrittenAndTakeTheRoomOfTheirLength) {
  ScratchDir dir;
  const std::string path = dir / "F.BIN";
  for (const std::size_t size : {std::size_t{1}, std::size_t{131073}, std::size_t{(9 << 20) + 7}}) {
    for (const std::size_t promised : {size / 2, size, 2 * size + (1 << 20)}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", promised " + std::to_string(promised));
      const Bytes content = random_content(size, static_cast<unsigned>(size));
      const platform::Handle handle = platform::create_file(path.c_str());
      EXPECT_TRUE(platform::write_file(handle, content.data(), 1));
      platform::reserve_file(handle, promised);
      EXPECT_TRUE(platform::write_file(handle, content.data() + 1, size - 1));
      EXPECT_TRUE(platform::flush_file(handle));
      EXPECT_EQ(platform::file_length(handle), size);
      EXPECT_TRUE(platform::close_file(handle));
      EXPECT_TRUE(file_bytes(path) == content);
      // What is left past the length is the last block and the file system's own blocks for a
      // fragmented file, far less than the reserve.
      EXPECT_LE(allocated_bytes(path), size + (64 << 10));
    }
  }
}

}  // namespace
}  // namespace quil::test
