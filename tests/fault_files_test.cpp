// Runs of quil whose files fail under them: a disk that fills up (a file-size limit on the
// process, so every write past it fails), a source that is no regular file, a volume name taken
// by a directory, and a directory in which nothing can be made. Each asserts the exact console
// text and status, and that a failed run leaves nothing but what was there before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Text that LZW packs well, so that /L keeps the packed file.
std::string compressible(std::size_t size) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) text += "line " + std::to_string(i % 97) + " of the report\n";
  text.resize(size);
  return text;
}

TEST(FaultFiles, FullDiskWhileWritingAVolume) {
  // The limit lies inside the first volume, past the first buffer flush and at its close.
  for (std::size_t limit : {std::size_t{1000}, std::size_t{300'000}}) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    const std::string data = random_bytes(1 << 20, 7);
    write_bytes(dir / "REPORT.DOC", data);
    RunResult r = run_quil({"REPORT.DOC"}, {.directory = dir.path(), .file_size_limit = limit});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, banner() + "Source file: REPORT.DOC" +
                            crlf("\nTarget file: REPORT.000\n\nUnable to write target file: REPORT.000"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"REPORT.DOC"});
    EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), data);
  }
}

TEST(FaultFiles, FullDiskWhileWritingThePackedFile) {
  ScratchDir dir;
  write_bytes(dir / "REPORT.TXT", compressible(2 << 20));
  RunResult r = run_quil({"REPORT.TXT", "/L"}, {.directory = dir.path(), .file_size_limit = 4096});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.output, banner() + "Source file: REPORT.TXT" +
                          crlf("\nInvoking LZW compression...\n\nUnable to write temp file!"));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"REPORT.TXT"});
}

TEST(FaultFiles, SourceThatIsNoFile) {
  ScratchDir dir;
  fs::create_directory(dir / "FOLDER");
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0600), 0);
  for (const std::string name : {"FOLDER", "PIPE", "/DEV/NULL"}) {
    SCOPED_TRACE(name);
    // A FIFO that nobody writes to must be refused, not waited on.
    RunResult r = run_quil({name}, {.directory = dir.path(), .timeout_seconds = 10});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, banner() + "Unable to open: " + name);
  }
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"FOLDER", "PIPE"}));
}

TEST(FaultFiles, VolumeNameTakenByADirectory) {
  struct Case {
    const char* taken;
    std::string targets;
  } cases[] = {
      {"REPORT.000", "\nTarget file: REPORT.000"},
      {"REPORT.001", "\nTarget file: REPORT.000\nTarget file: REPORT.001"},
  };
  const std::string data = random_bytes(1000, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    ScratchDir dir;
    write_bytes(dir / "REPORT.DOC", data);
    fs::create_directory(dir / c.taken);
    RunResult r = run_quil({"REPORT.DOC", "/S10"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, banner() + "Source file: REPORT.DOC" +
                            crlf(c.targets + "\n\nUnable to create target file: " + c.taken));
    std::vector<std::string> expected = {"REPORT.DOC", c.taken};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_TRUE(fs::is_empty(dir / c.taken));
  }
}

// A current directory in which nothing can be made (here: immutable, which holds even for root):
// no temporary for /L, no lock and no volume without it.
TEST(FaultFiles, NothingCanBeMadeInTheDirectory) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string after_source;
  } cases[] = {
      {{"REPORT.TXT", "/L"}, 200, "\nInvoking LZW compression...\n\nUnable to create temp file!"},
      {{"REPORT.TXT"}, 3, "\nTarget file: REPORT.000\n\nUnable to create target file: REPORT.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    ScratchDir dir;
    write_bytes(dir / "REPORT.TXT", compressible(10000));
    const std::string stuck = dir.path().string();
    if (std::system(("chattr +i '" + stuck + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "chattr +i is not available here";
    }
    RunResult r = run_quil(c.arguments, {.directory = dir.path()});
    EXPECT_EQ(std::system(("chattr -i '" + stuck + "'").c_str()), 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, banner() + "Source file: REPORT.TXT" + crlf(c.after_source));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"REPORT.TXT"});
  }
}

}  // namespace
}  // namespace quil::test
