// A set of files that take their names together, or not at all, and the lock between runs. Both
// the unnamed way and the named way (file systems without O_TMPFILE) run the placing cases.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "platform/unnamed_files.h"
#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

// Every entry of a directory, links not followed: a file's bytes, a link's target, or a directory.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename();
    if (entry.is_symlink())
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      tree[name] = "directory";
    else
      tree[name] = "file " + read_bytes(entry.path());
  }
  return tree;
}

class Placing : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    before_ = platform::use_unnamed_files(GetParam());
    write_bytes(outside_ / "victim", "victim's bytes");
  }
  void TearDown() override {
    platform::use_unnamed_files(before_);
    EXPECT_EQ(read_bytes(outside_ / "victim"), "victim's bytes");
    EXPECT_FALSE(fs::exists(outside_ / "nowhere"));
  }

  // A complete file under a fresh name of its own, ready to be placed as `name`.
  platform::Placement make(const std::string& name, const std::string& bytes) {
    platform::Placement placement;
    const platform::Handle handle = platform::create_unnamed_file(dir_.path().c_str(), ".test-");
    EXPECT_NE(handle, platform::kInvalidHandle);
    EXPECT_TRUE(platform::write_file(handle, bytes.data(), bytes.size()));
    placement.temporary =
        platform::name_file_uniquely(handle, (dir_ / ".test-pending-").c_str(), &placement.cleanup);
    EXPECT_TRUE(placement.temporary.starts_with((dir_ / ".test-pending-").string())) << placement.temporary;
    EXPECT_TRUE(placement.temporary.ends_with(".tmp")) << placement.temporary;
    EXPECT_NE(placement.cleanup, platform::kNoCleanup);
    EXPECT_TRUE(platform::close_file(handle));
    placement.name = (dir_ / name).string();
    return placement;
  }

  // Whatever stands under the names: nothing, someone's file, a link to a victim elsewhere, a
  // dangling link, a hard link to another file.
  void fill_names() {
    write_bytes(dir_ / "V.001", "someone's file");
    fs::create_symlink(outside_ / "victim", dir_ / "V.002");
    fs::create_symlink(outside_ / "nowhere", dir_ / "V.003");
    fs::create_hard_link(outside_ / "victim", dir_ / "V.004");
  }

  ScratchDir outside_;
  ScratchDir dir_;
  bool before_ = true;
};

TEST_P(Placing, EveryFileTakesItsNameWhateverStandsThere) {
  fill_names();
  std::vector<platform::Placement> set;
  for (int v = 0; v < 5; ++v) set.push_back(make("V.00" + std::to_string(v), "volume " + std::to_string(v)));
  EXPECT_EQ(platform::place_files(set), -1);
  std::map<std::string, std::string> expected;
  for (int v = 0; v < 5; ++v) expected["V.00" + std::to_string(v)] = "file volume " + std::to_string(v);
  // The entries replaced are gone, and so are the temporaries.
  EXPECT_EQ(snapshot(dir_.path()), expected);
  EXPECT_EQ(fs::hard_link_count(outside_ / "victim"), 1u);
}

TEST_P(Placing, ADirectoryInTheWayPutsEveryNameBack) {
  fill_names();
  fs::create_directory(dir_ / "V.005");
  const std::map<std::string, std::string> before = snapshot(dir_.path());
  std::vector<platform::Placement> set;
  for (int v = 0; v < 7; ++v) set.push_back(make("V.00" + std::to_string(v), "volume " + std::to_string(v)));
  EXPECT_EQ(platform::place_files(set), 5);
  EXPECT_FALSE(platform::last_error_text().empty());
  // Every name as it was, the temporaries still there until they are removed.
  std::map<std::string, std::string> now = snapshot(dir_.path());
  for (const platform::Placement& placement : set) {
    EXPECT_EQ(now.erase(fs::path(placement.temporary).filename()), 1u) << placement.temporary;
  }
  EXPECT_EQ(now, before);
  for (const platform::Placement& placement : set) platform::remove_registered_file(placement.cleanup);
  EXPECT_EQ(snapshot(dir_.path()), before);
}

// A terminating signal after a failed placing removes the temporaries, and nothing else.
TEST_P(Placing, SignalAfterAFailedPlacingRemovesOnlyTheTemporaries) {
  fill_names();
  fs::create_directory(dir_ / "V.001x");
  const std::map<std::string, std::string> before = snapshot(dir_.path());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    platform::install_exit_guards();
    std::vector<platform::Placement> set = {make("V.000", "a"), make("V.001x", "b")};
    if (platform::place_files(set) != 1) ::_exit(2);
    ::raise(SIGTERM);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(snapshot(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(BothWays, Placing, ::testing::Values(true, false),
                         [](const auto& test) { return test.param ? "Unnamed" : "Named"; });

TEST(Lock, OneHolderAtATimeAndNothingLeftAfter) {
  ScratchDir dir;
  const std::string name = (dir / ".test.lock").string();
  const platform::Lock first = platform::take_lock(name.c_str());
  ASSERT_NE(first, platform::kNoLock);
  EXPECT_EQ(platform::take_lock(name.c_str()), platform::kNoLock);
  const platform::Lock other = platform::take_lock((dir / ".other.lock").c_str());
  EXPECT_NE(other, platform::kNoLock);
  platform::release_lock(other);
  platform::release_lock(first);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  const platform::Lock again = platform::take_lock(name.c_str());
  EXPECT_NE(again, platform::kNoLock);
  platform::release_lock(again);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The lock of a process that is killed outright is free again at once; its file is taken over.
TEST(Lock, AKilledHolderLeavesItFree) {
  ScratchDir dir;
  const std::string name = (dir / ".test.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    const char held = platform::take_lock(name.c_str()) != platform::kNoLock ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(3);
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, 'y');
  EXPECT_EQ(platform::take_lock(name.c_str()), platform::kNoLock);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_TRUE(fs::exists(name));  // a SIGKILL cannot be cleaned up after
  const platform::Lock lock = platform::take_lock(name.c_str());
  EXPECT_NE(lock, platform::kNoLock);
  platform::release_lock(lock);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A lock's name that someone made a link, a directory or a file of their own is refused; nothing
// is written through it or removed.
TEST(Lock, NeverTakenThroughALinkOrADirectoryOrFromSomeonesFile) {
  ScratchDir outside;
  ScratchDir dir;
  write_bytes(outside / "victim", "victim's bytes");
  fs::create_symlink(outside / "victim", dir / "link.lock");
  fs::create_symlink(outside / "nowhere", dir / "dangling.lock");
  fs::create_directory(dir / "directory.lock");
  write_bytes(dir / "file.lock", "someone's");
  for (const char* name : {"link.lock", "dangling.lock", "directory.lock", "file.lock"}) {
    EXPECT_EQ(platform::take_lock((dir / name).c_str()), platform::kNoLock) << name;
  }
  EXPECT_EQ(read_bytes(dir / "file.lock"), "someone's");
  EXPECT_EQ(read_bytes(outside / "victim"), "victim's bytes");
  EXPECT_FALSE(fs::exists(outside / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.lock"));
  EXPECT_TRUE(fs::is_directory(dir / "directory.lock"));
}

TEST(LengthKnownAhead, OnlyForFilesThatReportALength) {
  ScratchDir dir;
  write_bytes(dir / "full", "abc");
  write_bytes(dir / "empty", "");
  struct Case {
    std::string name;
    bool known;
  } cases[] = {{(dir / "full").string(), true},
               {(dir / "empty").string(), false},
               {"/proc/self/status", false},
               {"/sys/kernel/mm/transparent_hugepage/enabled", false}};
  for (const Case& c : cases) {
    if (!fs::exists(c.name)) continue;
    const platform::Handle handle = platform::open_read(c.name.c_str());
    ASSERT_NE(handle, platform::kInvalidHandle) << c.name;
    EXPECT_EQ(platform::length_known_ahead(handle), c.known) << c.name;
    platform::close_file(handle);
  }
}

}  // namespace
}  // namespace quil::test
