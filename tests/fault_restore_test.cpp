// unquil when its output fails under it: a disk that fills up while the file is restored, and
// the process killed in the middle of writing it. The restored file never appears under its real
// name unless it is whole, nothing else is left behind, and the same command run again succeeds.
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
  const std::string message = "Unable to write target file: DATA.BIN (File too large)\n";
  ASSERT_GE(r.output.size(), message.size());
  EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message) << r.output;
  // Neither the file under its name nor the temporary output is left.
  EXPECT_EQ(entries(volumes.dir.path()), before);

  RunResult again = run_unquil({"DATA.000"}, {.directory = volumes.dir.path()});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(read_bytes(volumes.dir / "DATA.BIN") == data);
}

// Whether the child has a file open, unnamed or under a temporary name in `directory`, that
// holds bytes already: the restore is under way.
bool writing_output(int pid, const fs::path& directory) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (target.rfind(directory.string() + "/", 0) != 0) continue;
    const std::string name = target.substr(directory.string().size() + 1);
    if (name.rfind("DATA.", 0) == 0) continue;  // a volume being read
    if (fs::is_regular_file(entry.path(), ignored) && fs::file_size(entry.path(), ignored) > 0) return true;
  }
  return false;
}

TEST(FaultRestore, KilledWhileRestoring) {
  const std::string data = random_bytes(64 << 20, 22);
  Volumes volumes(data, {"/S200000", "/N"});
  for (int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    const fs::path& dir = volumes.dir.path();
    const std::vector<std::string> before = entries(dir);
    RunOptions options{.directory = dir};
    options.signal_when_child = [&](int pid) { return writing_output(pid, dir); };
    options.signal_to_send = signal_number;
    RunResult r = run_unquil({"DATA.000"}, options);
    ASSERT_EQ(r.signal, signal_number) << "the restore ended before the signal: " << r.output;
    // The output has no name until it is whole, so not even a SIGKILL leaves anything behind.
    EXPECT_EQ(entries(dir), before);

    RunResult again = run_unquil({"DATA.000"}, {.directory = dir});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(read_bytes(dir / "DATA.BIN") == data);
    fs::remove(dir / "DATA.BIN");
  }
}

}  // namespace
}  // namespace quil::test
