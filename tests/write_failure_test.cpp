// A volume whose writes fail (here: a disk that fills up, by a file-size limit on the process, so
// that every write past it fails) must be reported, and the run must leave no volume: wherever
// in the run the failure shows (at the close of a small volume, at a buffer flush in the middle
// of a large one, in a numbered raw run, in a split run with older volumes of the same names),
// the directory is as it was before.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename()] = read_bytes(entry.path());
  return files;
}

TEST(WriteFailure, FailedVolumeIsReportedAndNothingIsLeft) {
  struct Case {
    const char* what;
    std::size_t input_bytes;
    std::vector<std::string> switches;
    std::uint64_t limit;
    int older_volumes;  // DATA.000 ... there before the run
  } cases[] = {
      {"small, at close", 100, {}, 50, 0},
      {"large, mid-run", 8 << 20, {}, 1 << 20, 0},
      {"numbered raw", 3 << 20, {"/N", "/R"}, 1 << 20, 1},
      {"split, older volumes", 4 << 20, {"/S40000"}, 2 << 20, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_bytes(dir / "data.bin", random_bytes(c.input_bytes, 3));
    for (int v = 0; v < c.older_volumes; ++v) write_bytes(dir / ("DATA.00" + std::to_string(v)), "older");
    const auto before = files_in(dir.path());
    std::vector<std::string> arguments = {"data.bin"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    RunResult r = run_quil(arguments, {.directory = dir.path(), .file_size_limit = c.limit});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, banner() +
                            "Source file: DATA.BIN\r\nTarget file: DATA.000"
                            "\r\n\r\nUnable to write target file: DATA.000");
    EXPECT_TRUE(files_in(dir.path()) == before);
  }
}

}  // namespace
}  // namespace quil::test
