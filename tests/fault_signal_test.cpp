// quil ended by a signal in the middle of a run. No volume of the run is left under its name and
// older volumes of the same names are untouched; SIGTERM leaves nothing at all, SIGKILL at most
// the run's own temporaries (named .quil-...). A terminal put into raw mode for the password is
// usable again, and the same command run again succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "volume/format.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

// Volumes of 96,000 bytes of input: about 700 of them, so a signal sent as volume 010 begins
// arrives long before the end.
const std::vector<std::string> kArguments = {"DATA.BIN", "/S2000", "/N"};
constexpr std::size_t kInputBytes = 64u << 20;

std::string volume_name(int number) {
  const std::array<char, 3> digits = three_digits(static_cast<std::uint32_t>(number));
  return "DATA." + std::string(digits.begin(), digits.end());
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
  static ScratchDir* reference_;
  static std::string* data_;
};
ScratchDir* FaultSignal::reference_ = nullptr;
std::string* FaultSignal::data_ = nullptr;

TEST_F(FaultSignal, KilledWhileWritingVolumes) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    write_bytes(dir / "DATA.BIN", *data_);
    for (int v : {0, 20, 900}) write_bytes(dir / volume_name(v), "older volume " + std::to_string(v));
    // In a terminal every text is shown at once, so the signal follows the line closely.
    RunOptions options{.directory = dir.path(), .terminal = true};
    options.signal_when = [&](const std::string& output, int) { return last_target(output) >= 10; };
    options.signal_to_send = signal_number;
    RunResult r = run_quil(kArguments, options);
    ASSERT_EQ(r.signal, signal_number) << "the run ended before the signal: " << r.status;
    EXPECT_EQ(r.output.find("Done!"), std::string::npos);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename();
      if (name.starts_with(".quil-") && signal_number == SIGKILL) continue;
      left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"DATA.000", "DATA.020", "DATA.900", "DATA.BIN"}));
    for (int v : {0, 20, 900})
      EXPECT_EQ(read_bytes(dir / volume_name(v)), "older volume " + std::to_string(v));
    EXPECT_EQ(read_bytes(dir / "DATA.BIN"), *data_);

    // A killed run's lock does not stand in the way.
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
