// The format's lengths are 32-bit, so an input of 4 GiB or more is refused after "Source file: "
// and before any volume exists. Sparse files make the sizes without the disk space; the largest
// accepted size is shown by a run that then stops at its first volume, without encoding 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

void make_sparse(const fs::path& file, std::uint64_t size) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST(FaultBigInput, FourGiBAndMoreIsRefusedBeforeAnyVolume) {
  for (std::uint64_t size : {k4GiB, k4GiB + 1, 3 * k4GiB}) {
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{}, std::vector<std::string>{"/N", "/S10"}}) {
      SCOPED_TRACE(size);
      ScratchDir dir;
      make_sparse(dir / "BIG.BIN", size);
      std::vector<std::string> arguments = {"BIG.BIN"};
      arguments.insert(arguments.end(), switches.begin(), switches.end());
      RunResult r = run_quil(arguments, {.directory = dir.path(), .timeout_seconds = 20});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, banner() + "Source file: BIG.BIN" + crlf("\n\nSource file too large!"));
      EXPECT_FALSE(fs::exists(dir / "BIG.000"));
      EXPECT_EQ(fs::file_size(dir / "BIG.BIN"), size);
    }
  }
}

TEST(FaultBigInput, FourGiBLessOneIsAccepted) {
  ScratchDir dir;
  make_sparse(dir / "BIG.BIN", k4GiB - 1);
  // The first volume cannot be created, so the run ends right after the size check passed.
  fs::create_directory(dir / "BIG.000");
  RunResult r = run_quil({"BIG.BIN", "/N"}, {.directory = dir.path(), .timeout_seconds = 20});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, banner() + "Source file: BIG.BIN" +
                          crlf("\nTarget file: BIG.000\n\nUnable to create target file: BIG.000"));
}

}  // namespace
}  // namespace quil::test
