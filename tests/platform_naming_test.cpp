// Files that take their name only when complete: whatever already stands under the name (nothing,
// someone's file, a symbolic link to a victim elsewhere, a dangling link, a hard link to another
// file, a directory), the new file never writes through it; with Replace::never it stays as it
// was, with Replace::always only the directory entry is replaced. Both the unnamed way and the
// named way (file systems without O_TMPFILE) run every case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/unnamed_files.h"
#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

enum class Existing { nothing, own_file, link_to_victim, dangling_link, hard_link, directory };

struct NamingCase {
  const char* label;
  Existing existing;
  platform::Replace mode;
  bool named;  // whether name_file succeeds
};

const NamingCase kCases[] = {
    {"nothing, never", Existing::nothing, platform::Replace::never, true},
    {"file, never", Existing::own_file, platform::Replace::never, false},
    {"link, never", Existing::link_to_victim, platform::Replace::never, false},
    {"dangling, never", Existing::dangling_link, platform::Replace::never, false},
    {"hard link, never", Existing::hard_link, platform::Replace::never, false},
    {"directory, never", Existing::directory, platform::Replace::never, false},
    {"nothing, always", Existing::nothing, platform::Replace::always, true},
    {"file, always", Existing::own_file, platform::Replace::always, true},
    {"link, always", Existing::link_to_victim, platform::Replace::always, true},
    {"dangling, always", Existing::dangling_link, platform::Replace::always, true},
    {"hard link, always", Existing::hard_link, platform::Replace::always, true},
    {"directory, always", Existing::directory, platform::Replace::always, false},
};

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Naming : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { before_ = platform::use_unnamed_files(GetParam()); }
  void TearDown() override { platform::use_unnamed_files(before_); }
  bool before_ = true;
};

TEST_P(Naming, NeverWritesThroughWhatStandsUnderTheName) {
  for (const NamingCase& c : kCases) {
    SCOPED_TRACE(c.label);
    ScratchDir outside;
    ScratchDir dir;
    const fs::path victim = outside / "victim";
    const fs::path target = dir / "REPORT.000";
    write_bytes(victim, "victim's bytes");
    switch (c.existing) {
      case Existing::nothing: break;
      case Existing::own_file: write_bytes(target, "someone's file"); break;
      case Existing::link_to_victim: fs::create_symlink(victim, target); break;
      case Existing::dangling_link: fs::create_symlink(outside / "nowhere", target); break;
      case Existing::hard_link: fs::create_hard_link(victim, target); break;
      case Existing::directory: fs::create_directory(target); break;
    }
    const std::vector<std::string> before = entries(dir.path());

    const platform::Handle handle = platform::create_unnamed_file(dir.path().c_str(), ".test-");
    ASSERT_NE(handle, platform::kInvalidHandle);
    ASSERT_TRUE(platform::write_file(handle, "new bytes", 9));
    // Nothing of the new file shows under a name that a reader could take for a volume.
    for (const std::string& name : entries(dir.path())) {
      EXPECT_TRUE(std::find(before.begin(), before.end(), name) != before.end() || name.starts_with(".test-"))
          << name;
    }
    EXPECT_EQ(platform::name_file(handle, target.c_str(), c.mode), c.named);
    EXPECT_TRUE(platform::close_file(handle));

    EXPECT_EQ(read_bytes(victim), "victim's bytes");
    EXPECT_FALSE(fs::exists(outside / "nowhere"));
    if (c.named) {
      EXPECT_FALSE(fs::is_symlink(target));
      EXPECT_EQ(read_bytes(target), "new bytes");
      EXPECT_EQ(fs::hard_link_count(target), 1u);
    } else {
      EXPECT_FALSE(platform::last_error_text().empty());
      if (c.existing == Existing::own_file) {
        EXPECT_EQ(read_bytes(target), "someone's file");
      }
      if (c.existing == Existing::link_to_victim) {
        EXPECT_EQ(fs::read_symlink(target), victim);
      }
    }
    // Named or not, no temporary is left behind.
    std::vector<std::string> after = entries(dir.path());
    if (c.existing == Existing::nothing && c.named)
      after.erase(std::find(after.begin(), after.end(), "REPORT.000"));
    EXPECT_EQ(after, before);
  }
}

TEST_P(Naming, AnUnnamedFileClosedWithoutANameLeavesNothing) {
  ScratchDir dir;
  const platform::Handle handle = platform::create_unnamed_file(dir.path().c_str(), ".test-");
  ASSERT_NE(handle, platform::kInvalidHandle);
  ASSERT_TRUE(platform::write_file(handle, "abc", 3));
  EXPECT_TRUE(platform::close_file(handle));
  EXPECT_TRUE(entries(dir.path()).empty());
}

// A terminating signal removes every registered name, and only those.
TEST_P(Naming, SignalRemovesTheRegisteredNames) {
  ScratchDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    platform::install_exit_guards();
    platform::CleanupToken token = platform::kNoCleanup;
    for (const char* name : {"A.000", "A.001", "A.002", "KEEP.TXT"}) {
      const platform::Handle handle = platform::create_unnamed_file(dir.path().c_str(), ".test-");
      if (handle == platform::kInvalidHandle ||
          !platform::name_file(handle, (dir / name).c_str(), platform::Replace::never, &token) ||
          token == platform::kNoCleanup) {
        ::_exit(2);
      }
      platform::close_file(handle);
    }
    // One released name stays.
    platform::release_cleanup_file(token);
    ::raise(SIGTERM);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"KEEP.TXT"});
}

INSTANTIATE_TEST_SUITE_P(BothWays, Naming, ::testing::Values(true, false),
                         [](const auto& test) { return test.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace quil::test
