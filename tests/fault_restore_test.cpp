// unquil when its output fails under it: a disk that fills up while the file is restored, and
// the process killed in the middle of writing it. The restored file never appears under its real
// name unless it is whole, and the same command run again succeeds.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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

// Volumes of `data` made by quil in one directory and moved into a fresh one, so that the
// restore does not meet the source.
struct Volumes {
  explicit Volumes(const std::string& data, const std::vector<std::string>& switches) {
    ScratchDir made;
    write_bytes(made / "DATA.BIN", data);
    std::vector<std::string> arguments = {"DATA.BIN"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    EXPECT_EQ(run_quil(arguments, {.directory = made.path()}).status, 0);
    for (const auto& entry : fs::directory_iterator(made.path())) {
      const std::string name = entry.path().filename();
      if (name != "DATA.BIN") fs::copy_file(entry.path(), dir / name);
    }
  }
  ScratchDir dir;
};

TEST(FaultRestore, FullDiskWhileRestoring) {
  const std::string data = random_bytes(3 << 20, 21);
  Volumes volumes(data, {"/S20000"});
  const std::vector<std::string> before = entries(volumes.dir.path());
  RunResult r = run_unquil({"DATA.000"}, {.directory = volumes.dir.path(), .file_size_limit = 1 << 20});
  EXPECT_EQ(r.status, 3);
  const std::string message = "Unable to write target file: DATA.BIN\r\n";
  ASSERT_GE(r.output.size(), message.size());
  EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message) << r.output;
  // Neither the file under its name nor the temporary output is left.
  EXPECT_EQ(entries(volumes.dir.path()), before);

  RunResult again = run_unquil({"DATA.000"}, {.directory = volumes.dir.path()});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(read_bytes(volumes.dir / "DATA.BIN") == data);
}

TEST(FaultRestore, KilledWhileRestoring) {
  const std::string data = random_bytes(64 << 20, 22);
  Volumes volumes(data, {"/S200000", "/N"});
  for (int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    const fs::path& dir = volumes.dir.path();
    const std::vector<std::string> before = entries(dir);
    RunOptions options{.directory = dir, .terminal = true};
    // Once the temporary output holds something, the restore is under way.
    options.signal_when = [&](const std::string&, int) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.rfind("UNQUIL", 0) == 0 && fs::file_size(entry.path()) > 0) return true;
      }
      return false;
    };
    options.signal_to_send = signal_number;
    RunResult r = run_unquil({"DATA.000"}, options);
    ASSERT_EQ(r.signal, signal_number) << "the restore ended before the signal: " << r.output;
    EXPECT_FALSE(fs::exists(dir / "DATA.BIN"));
    if (signal_number == SIGTERM) {
      EXPECT_EQ(entries(dir), before) << "the temporary output was left";
    }

    RunResult again = run_unquil({"DATA.000"}, {.directory = dir});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(read_bytes(dir / "DATA.BIN") == data);
    fs::remove(dir / "DATA.BIN");
    // What a SIGKILL leaves can only be the temporary output, under its own name.
    for (const std::string& name : entries(dir)) {
      if (name.rfind("DATA.", 0) != 0) {
        EXPECT_EQ(name.rfind("UNQUIL", 0), 0u) << name;
      }
    }
  }
}

}  // namespace
}  // namespace quil::test
