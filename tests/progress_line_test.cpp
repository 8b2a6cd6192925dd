// The progress line: its text, and that long work whose standard error is no terminal writes
// nothing more than it would without the line. What a terminal shows is in tmux_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "adapters/file_input.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "tests/support/run.h"

namespace quil::test {
namespace {

TEST(ProgressLine, Text) {
  struct Case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, 268435456, 0.1, "   0%  0.0 MB of 268.4 MB"},
      {113246208, 268435456, 0.32, "  42%  113.2 MB of 268.4 MB  354 MB/s  0:01 left"},
      {100000000, 1000000000, 10, "  10%  100.0 MB of 1.00 GB  10 MB/s  1:30 left"},
      {1000000000, 4294967295u, 2500, "  23%  1.00 GB of 4.29 GB  400 kB/s  2:17:18 left"},
      // The rate only once it means something.
      {5000000, 10000000, 0.2, "  50%  5.0 MB of 10.0 MB"},
      // A file that grew while it was read: 100 %, and no time left.
      {2000000, 1000000, 1, " 100%  2.0 MB of 1.0 MB  2.0 MB/s"},
      {0, 0, 1, " 100%  0.0 MB of 0.0 MB"},
      // More than 99 hours left says nothing useful.
      {1000, 1000000000000u, 10, "   0%  0.0 MB of 1000.00 GB  0 kB/s"},
      // Standard input: the bytes alone.
      {100100000, std::nullopt, 3.125, "100.1 MB  32 MB/s"},
      {1500000, std::nullopt, 0.1, "1.5 MB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::progress_text(c.done, c.total, c.seconds), c.text)
        << c.done << " after " << c.seconds;
  }
}

// Long enough for the line, were standard error a terminal: quil /L reads a gigabyte of zeros
// for some seconds, and unquil reads its volume from a slow pipe. Every
// text on standard output is as it always is, and standard error stays empty.
TEST(ProgressLine, NothingWithoutATerminal) {
  ScratchDir dir;
  write_bytes(dir / "zeros.bin", "");
  std::filesystem::resize_file(dir / "zeros.bin", std::uintmax_t{1} << 30);
  const RunResult quil = run_quil({"zeros.bin", "/L"}, {.directory = dir.path(), .capture_errors = true});
  EXPECT_EQ(quil.status, 0);
  EXPECT_EQ(quil.output, banner() + crlf("Source file: ZEROS.BIN\nInvoking LZW compression...\nTarget file: "
                                         "ZEROS.000\n\nDone!\n"));
  EXPECT_EQ(quil.errors, "");

  write_bytes(dir / "data.bin", random_bytes(2000000, 5));
  ASSERT_EQ(run_quil({"data.bin"}, {.directory = dir.path()}).status, 0);
  std::filesystem::create_directory(dir / "out");
  const std::string slow_pipe =
      "for i in 0 1 2 3 4 5; do dd if=DATA.000 bs=500000 skip=$i count=1 2>/dev/null; sleep 0.4; done | " +
      std::string(UNQUIL_BIN) + " - /Oout";
  const RunResult unquil =
      run("/bin/sh", {"-c", slow_pipe}, {.directory = dir.path(), .capture_errors = true});
  EXPECT_EQ(unquil.status, 0);
  EXPECT_EQ(unquil.output, "Volume 000: (standard input) line 1\nTarget file: out/DATA.BIN\n\nDone!\n");
  EXPECT_EQ(unquil.errors, "");
  EXPECT_EQ(read_bytes(dir / "out" / "DATA.BIN"), read_bytes(dir / "data.bin"));
}

// The volume writer takes most of its bytes where they lie in the file's buffer: they count as
// bytes read do, and the piece begins with the first of either, with the file's length as its
// total, so the line tells how far the writing has got.
TEST(ProgressLine, BytesUsedInPlaceCountAsBytesRead) {
  ScratchDir dir;
  const std::size_t size = 700000;
  write_bytes(dir / "data.bin", random_bytes(size, 9));
  FileInput input(platform::open_read((dir / "data.bin").c_str()));
  ASSERT_TRUE(input.is_open());
  std::vector<std::uint8_t> into(1000);
  std::uint64_t taken = 0;
  for (int round = 0; taken < size; ++round) {
    if (round % 3 == 2) {
      const std::ptrdiff_t got = input.read(into);
      ASSERT_GT(got, 0);
      taken += static_cast<std::uint64_t>(got);
    } else {
      const std::span<const std::uint8_t> view = input.view(50000);
      ASSERT_FALSE(view.empty());
      input.take(view.size() / 2 + 1);
      taken += view.size() / 2 + 1;
    }
    ASSERT_EQ(platform::progress_done(), taken) << "round " << round;
    ASSERT_EQ(platform::progress_total(), std::optional<std::uint64_t>(size)) << "round " << round;
  }
  // Read again from the start, a new piece.
  ASSERT_TRUE(input.rewind());
  input.take(input.view(100).size());
  EXPECT_EQ(platform::progress_done(), 100u);
}

}  // namespace
}  // namespace quil::test
