// A volume whose writes fail (here: a name that leads to /dev/full, which refuses every byte)
// must be reported and removed, wherever in the run the failure shows: at the close of a small
// volume, at a buffer flush in the middle of a large one, or in a later volume of a split run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

TEST(WriteFailure, FailedVolumeIsReportedAndRemoved) {
  struct Case {
    const char* what;
    std::size_t input_bytes;
    std::vector<std::string> switches;
    const char* full_volume;   // the volume that lands on /dev/full
    const char* kept_volume;   // a volume written before it, or nullptr
    std::string targets;       // the "Target file:" lines printed
  } cases[] = {
      {"small, at close", 100, {}, "DATA.000", nullptr, "\r\nTarget file: DATA.000"},
      {"large, mid-run", 8 << 20, {}, "DATA.000", nullptr, "\r\nTarget file: DATA.000"},
      {"numbered raw", 3 << 20, {"/N", "/R"}, "DATA.000", nullptr, "\r\nTarget file: DATA.000"},
      {"second volume", 4 << 20, {"/S40000"}, "DATA.001", "DATA.000",
       "\r\nTarget file: DATA.000\r\nTarget file: DATA.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_bytes(dir / "data.bin", random_bytes(c.input_bytes, 3));
    fs::create_symlink("/dev/full", dir / c.full_volume);
    std::vector<std::string> arguments = {"data.bin"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    RunResult r = run_quil(arguments, {.directory = dir.path()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, banner() + "Source file: DATA.BIN" + c.targets +
                            "\r\n\r\nUnable to write target file: " + c.full_volume);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.full_volume)));
    if (c.kept_volume) {
      // 40000 lines of 66 bytes between a 23-byte header and a 14-byte trailer.
      EXPECT_EQ(fs::file_size(dir / c.kept_volume), 23u + 40000u * 66u + 14u);
    }
  }
}

}  // namespace
}  // namespace quil::test
