// quil ended by a signal in the middle of a run. Every volume it had finished (the ones before
// the last "Target file: " it showed) is complete and right, a terminal it had put into raw mode
// for the password is usable again, and the same command run again succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

// Volumes of 96,000 bytes of input: about 700 of them, so a signal sent as volume 010 begins
// arrives long before the end.
const std::vector<std::string> kArguments = {"DATA.BIN", "/S2000", "/N"};
constexpr std::size_t kInputBytes = 64u << 20;

std::string volume_name(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "DATA.%03d", number);
  return name;
}

// The highest volume number that the output names after "Target file: ", or -1.
int last_target(const std::string& output) {
  int last = -1;
  for (std::size_t at = output.find("Target file: DATA."); at != std::string::npos;
       at = output.find("Target file: DATA.", at + 1)) {
    last = std::stoi(output.substr(at + 18, 3));
  }
  return last;
}

class FaultSignal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference_ = new ScratchDir;
    data_ = new std::string(random_bytes(kInputBytes, 5));
    write_bytes(*reference_ / "DATA.BIN", *data_);
    RunResult r = run_quil(kArguments, {.directory = reference_->path()});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete data_;
  }
  static void expect_reference_volume(const ScratchDir& dir, int number) {
    const std::string name = volume_name(number);
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(read_bytes(dir / name) == read_bytes(*reference_ / name)) << name << " differs";
  }
  static ScratchDir* reference_;
  static std::string* data_;
};
ScratchDir* FaultSignal::reference_ = nullptr;
std::string* FaultSignal::data_ = nullptr;

TEST_F(FaultSignal, KilledWhileWritingVolumes) {
  for (int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    write_bytes(dir / "DATA.BIN", *data_);
    // In a terminal every text is shown at once, so the signal follows the line closely.
    RunOptions options{.directory = dir.path(), .terminal = true};
    int shown = -1;  // the last volume begun by the time the signal was sent
    options.signal_when = [&](const std::string& output, int) {
      shown = last_target(output);
      return shown >= 10;
    };
    options.signal_to_send = signal_number;
    RunResult r = run_quil(kArguments, options);
    ASSERT_EQ(r.signal, signal_number) << "the run ended before the signal: " << r.status;
    EXPECT_EQ(r.output.find("Done!"), std::string::npos);

    // What reaches the pty just before the end may be lost, so the files tell how far it got:
    // volumes 000 to `last` exist, every one complete, except on SIGKILL the last, which may be
    // cut short. SIGTERM removes a volume it cuts short.
    int last = -1;
    while (last < 999 && fs::exists(dir / volume_name(last + 1))) ++last;
    ASSERT_GE(last, shown - 1);
    for (int v = last + 1; v < 1000; ++v) EXPECT_FALSE(fs::exists(dir / volume_name(v))) << v;
    const int whole = signal_number == SIGKILL ? last - 1 : last;
    for (int v = 0; v <= whole; ++v) expect_reference_volume(dir, v);
    if (whole < last) {
      const std::string cut = read_bytes(dir / volume_name(last));
      EXPECT_EQ(read_bytes(*reference_ / volume_name(last)).compare(0, cut.size(), cut), 0);
    }
    EXPECT_EQ(read_bytes(dir / "DATA.BIN"), *data_);

    RunResult again = run_quil(kArguments, {.directory = dir.path()});
    ASSERT_EQ(again.status, 0);
    for (const auto& entry : fs::directory_iterator(reference_->path())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(read_bytes(dir / name) == read_bytes(entry.path())) << name << " differs";
    }
  }
}

TEST_F(FaultSignal, TerminatedAtThePasswordPromptLeavesTheTerminalCooked) {
  ScratchDir dir;
  write_bytes(dir / "DATA.BIN", "a few bytes");
  bool raw_while_asking = false;
  tcflag_t modes_after = 0;
  RunOptions options{.directory = dir.path(), .terminal = true};
  options.signal_when = [&](const std::string& output, int terminal) {
    if (output.find("Enter password:") == std::string::npos) return false;
    struct termios modes {};
    raw_while_asking = ::tcgetattr(terminal, &modes) == 0 && !(modes.c_lflag & (ECHO | ICANON));
    return true;
  };
  options.after_exit = [&](int terminal) {
    struct termios modes {};
    if (::tcgetattr(terminal, &modes) == 0) modes_after = modes.c_lflag;
  };
  RunResult r = run_quil({"DATA.BIN", "/P"}, options);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_TRUE(raw_while_asking) << "the prompt was shown before raw mode: the test proves nothing";
  EXPECT_EQ(modes_after & (ECHO | ICANON), tcflag_t{ECHO | ICANON});
  EXPECT_FALSE(fs::exists(dir / "DATA.000"));

  RunResult again = run_quil({"DATA.BIN", "/P"}, {.directory = dir.path(),
                                                  .input = "secret\rsecret\r",
                                                  .terminal = true,
                                                  .type_after = "Enter password:"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(fs::exists(dir / "DATA.000"));
}

}  // namespace
}  // namespace quil::test
