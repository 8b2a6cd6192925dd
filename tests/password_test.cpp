// The password dialogue of the real binary, typed into a pseudo-terminal and fed from a pipe,
// the terminal's state around it, and the enciphered volumes it leads to, compared byte for byte
// with an independent model of the format.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/run.h"

using namespace quil::test;

namespace {

// Types passwords into quil /p and checks the exit status, the console text and the volume against
// an independent model. For the dialogue tests, run_quil feeds the keys through a pseudo-terminal
// or a pipe, after_banner reduces the output to a common form, and matches_masked compares it with
// a pattern that expand has filled in. PtyRun starts the binary itself, because those tests must
// read the terminal's settings during and after the run; keys_read_from_terminal calls read_key in
// a forked child for the same closeness to the keyboard. On a terminal, typing has to wait for the
// prompt or a ready mark, which shows that raw mode is on. The last tests compare enciphered
// volumes over file sizes around the line boundaries.
constexpr char kPrompt[] = "Enter password:";

// In expected texts: kMask stands for one mask ("." or "+"), kErase for what Backspace writes.
constexpr char kMask = '#';
// Neither placeholder occurs as real text in the expected strings, so replacing them cannot touch
// anything else.
constexpr char kErase = '\x01';

// Fills in kErase and leaves kMask for matches_masked. On a terminal an erase is backspace, save
// cursor (ESC 7), a space, restore cursor (ESC 8); in a pipe it is a backspace and a space. The
// literal is split because the digits 7 and 8 would otherwise be read as part of the hex escape.
std::string expand(const std::string& pattern, bool terminal) {
  std::string out;
  for (char c : pattern) {
    if (c == kErase)
      out += terminal ? "\b\x1b"
                        "7 \x1b"
                        "8"
                      : "\b ";
    else
      out += c;
  }
  return out;
}

// True when `actual` is `expected` with every kMask standing for "." or "+".
bool matches_masked(const std::string& expected, const std::string& actual) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // At a mask position either character is accepted, so "#" matches "+" but not "x"; elsewhere
    // the bytes must be equal. A kErase that was not expanded first would be compared literally.
    if (expected[i] == kMask ? (actual[i] != '.' && actual[i] != '+') : expected[i] != actual[i])
      return false;
  }
  return true;
}

std::string masks(int n) { return std::string(static_cast<std::size_t>(n), kMask); }

// The console text after the banner. A terminal's own output processing turns our CR LF into
// CR CR LF, and the screen is cleared first there; a pipe carries the bytes exactly.
std::string after_banner(const RunResult& r, bool terminal) {
  std::string text = r.output;
  if (terminal) {
    std::string folded;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Near the end of the text compare looks at the bytes that remain, so it cannot run past the
      // end. On a match, the 2 added here and the loop's own step skip all three bytes.
      if (text.compare(i, 3, "\r\r\n") == 0) {
        folded += "\r\n";
        i += 2;
      } else {
        folded += text[i];
      }
    }
    text = folded;
  }
  const std::size_t at = text.find(banner());
  // Problems come back as text in angle brackets, so the caller's comparison fails and prints the
  // whole output.
  if (at == std::string::npos) return "<no banner in: " + r.output + ">";
  // A terminal's output must begin with an escape sequence, here the clearing of the screen, and
  // may hold more before the banner. In a pipe the banner must start at byte 0.
  if (terminal ? text.compare(0, 2, "\x1b[") != 0 : at != 0) return "<unexpected start: " + r.output + ">";
  return text.substr(at + banner().size());
}

// The model gets the name in upper case, as quil shows it, although the file on disk is src.bin.
const std::string kSourceName = "SRC.BIN";
// Begins with the line break that ends the second entry, so it can be appended straight after the
// last mask. It fits a run that writes a single volume.
const std::string kSucceeded = "\r\n\r\nSource file: SRC.BIN\r\nTarget file: SRC.000\r\n\r\nDone!\r\n";

// Both labels are 19 characters wide, 15 plus 4 spaces and 18 plus 1, so the masks of the two
// entries line up.
std::string dialogue(const std::string& first, const std::string& second) {
  return "\r\nEnter password:    " + first + "\r\nRe-enter password: " + second;
}

// One row serves both the terminal and the pipe run. An empty pipe_keys means that the pipe gets
// `keys` as well.
struct Case {
  const char* name;
  std::string keys;       // as typed; in a terminal "\x1b[A" is the Up key
  std::string pipe_keys;  // the same keys as a PC keyboard gives them, when they differ
  int status;
  std::string console;   // after the banner, with kMask and kErase
  std::string password;  // the password that enciphers the volume, for status 0
};

const std::string k19 = "ABCDEFGHIJKLMNOPQRS";
// Six letters more than an entry holds; the tests expect T to Y to be ignored without a mask.
const std::string k25 = k19 + "TUVWXY";

// Strings with an embedded 0 are given their length, as the literal would otherwise end there:
// "abcd", 0, "Hx", CR, "abcd", CR make 13 bytes. Each byte of a function key shows a mask, yet the
// password stops at the 0. So "ab", Up, "cd" shows six masks but counts as two characters and is
// too short.
std::vector<Case> cases() {
  // The full-entry row traced: of 25 letters 19 are kept, Backspace removes S, and Z takes the
  // freed nineteenth place. The password is A to R followed by Z, and the console shows 19 masks,
  // one erase and one mask.
  return {
      {"EnterAtOnce", "\r", "", 100, "\r\nEnter password:    \r\n\r\nPassword too short!\r\n", ""},
      {"ThreeCharacters", "abc\r", "", 100, "\r\nEnter password:    ###\r\n\r\nPassword too short!\r\n", ""},
      {"FourCharacters", "abcd\rabcd\r", "", 0, dialogue(masks(4), masks(4)) + kSucceeded, "abcd"},
      {"NineteenCharacters", k19 + "\r" + k19 + "\r", "", 0, dialogue(masks(19), masks(19)) + kSucceeded,
       k19},
      {"TwentyFiveTypedKeepNineteen", k25 + "\r" + k19 + "\r", "", 0,
       dialogue(masks(19), masks(19)) + kSucceeded, k19},
      {"BackspaceOnFullEntryFreesAPlace", k25 + "\bZ\r" + k19.substr(0, 18) + "Z\r", "", 0,
       dialogue(masks(19) + kErase + masks(1), masks(19)) + kSucceeded, k19.substr(0, 18) + "Z"},
      {"BackspaceOnEmptyEntryDoesNothing", "\b\babcd\r\babcd\r", "", 0,
       dialogue(masks(4), masks(4)) + kSucceeded, "abcd"},
      {"BackspaceInTheMiddle", "abcx\bd\rabcd\r", "", 0,
       dialogue(masks(4) + kErase + masks(1), masks(4)) + kSucceeded, "abcd"},
      {"MismatchByPrefix", "abcdef\rabcde\r", "", 1,
       dialogue(masks(6), masks(5)) + "\r\n\r\nPasswords mismatch!", ""},
      {"MismatchByCase", "Secret\rsecret\r", "", 1,
       dialogue(masks(6), masks(6)) + "\r\n\r\nPasswords mismatch!", ""},
      {"EscAtFirstPrompt", "ab\x1b", "", 1, "\r\nEnter password:    ##\r\n\r\nAborted!", ""},
      {"EscAtSecondPrompt", "abcd\r\x1b", "", 1, dialogue(masks(4), "") + "\r\n\r\nAborted!", ""},
      {"EscOnFullSecondEntry", k19 + "\r" + k25 + "\x1b", "", 1,
       dialogue(masks(19), masks(19)) + "\r\n\r\nAborted!", ""},
      {"CtrlCIsACharacter",
       "ab\x03"
       "d\rab\x03"
       "d\r",
       "", 0, dialogue(masks(4), masks(4)) + kSucceeded,
       "ab\x03"
       "d"},
      // Up gives 0 and 0x48: both take a place, and the 0 ends the entry as a string.
      {"FunctionKeyEndsThePassword", "abcd\x1b[Ax\rabcd\r", std::string("abcd\0Hx\rabcd\r", 13), 0,
       dialogue(masks(7), masks(4)) + kSucceeded, "abcd"},
      {"FunctionKeyCutsBelowFour", "ab\x1b[Acd\r", std::string("ab\0Hcd\r", 7), 100,
       "\r\nEnter password:    ######\r\n\r\nPassword too short!\r\n", ""},
      {"FunctionKeyInBothEntriesMatches", "abcd\x1b[3~q\rabcd\x1bOPr\r",
       std::string("abcd\0Sq\rabcd\0;r\r", 16), 0, dialogue(masks(7), masks(7)) + kSucceeded, "abcd"},
  };
}

// The parameter is true for a pseudo-terminal and false for a pipe.
class Dialogue : public ::testing::TestWithParam<bool> {};

TEST_P(Dialogue, EveryPath) {
  const bool terminal = GetParam();
  if (terminal && !pty_available()) GTEST_SKIP() << kNoPtyReason;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string input = random_bytes(100, 42);
    write_bytes(dir / "src.bin", input);
    RunOptions options;
    options.directory = dir.path();
    options.terminal = terminal;
    // Redirected output reaches the pipe only at the end, so keys from a pipe cannot wait for it.
    if (terminal) options.type_after = kPrompt;
    options.timeout_seconds = 20;
    // A terminal always gets the escape sequences, which quil must translate itself; a pipe gets
    // the bytes that a PC keyboard would have given.
    options.input = terminal || c.pipe_keys.empty() ? c.keys : c.pipe_keys;
    const RunResult r = run_quil({"src.bin", "/p"}, options);
    EXPECT_EQ(r.status, c.status);
    const std::string console = after_banner(r, terminal);
    EXPECT_TRUE(matches_masked(expand(c.console, terminal), console))
        << "expected: " << ::testing::PrintToString(expand(c.console, terminal))
        << "\n  actual: " << ::testing::PrintToString(console);
    if (c.status == 0) {
      reference::Options ref;
      ref.password = c.password;
      const auto expected = reference::volumes(kSourceName, input, ref);
      // No split switch is used, so the model must give one volume; the ASSERT also guards the
      // index below.
      ASSERT_EQ(expected.size(), 1u);
      EXPECT_EQ(read_bytes(dir / "SRC.000"), expected[0].second);
    } else {
      // A refused or aborted password must not leave even an empty volume behind.
      EXPECT_FALSE(std::filesystem::exists(dir / "SRC.000"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TerminalAndPipe, Dialogue, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Terminal" : "Pipe"; });

TEST(DialogueTerminal, TheTerminalsBackspaceKeyErases) {
  // Terminals send 127 for Backspace; it erases like the PC's 8.
  if (!pty_available()) GTEST_SKIP() << kNoPtyReason;
  ScratchDir dir;
  write_bytes(dir / "src.bin", "hello");
  // The members are filled by position: directory, input, terminal, timeout in seconds. The key
  // string is split because 'd' is a hex digit and would otherwise extend the escape before it.
  RunOptions options{dir.path(),
                     "abcx\x7f"
                     "d\rabcd\r",
                     true, 20};
  options.type_after = kPrompt;
  const RunResult r = run_quil({"src.bin", "/p"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(matches_masked(expand(dialogue(masks(4) + kErase + masks(1), masks(4)) + kSucceeded, true),
                             after_banner(r, true)))
      << ::testing::PrintToString(r.output);
}

TEST(DialoguePipe, EndOfInputIsAnAbort) {
  // The input ends at four points: before the first key, inside the first entry, between the
  // entries, and inside the second.
  for (const std::string keys : {"", "ab", "abcd\r", "abcd\rab"}) {
    SCOPED_TRACE(keys);
    ScratchDir dir;
    write_bytes(dir / "src.bin", "hello");
    const RunResult r = run_quil({"src.bin", "/p"}, {dir.path(), keys, false, 20});
    EXPECT_EQ(r.status, 1);
    const std::string console = after_banner(r, false);
    // Only the last 12 bytes are compared, four for the line breaks and eight for the word, as the
    // masks before them differ from row to row. The size check comes first because the subtraction
    // would wrap on a shorter text.
    EXPECT_TRUE(console.size() >= 12 && console.compare(console.size() - 12, 12, "\r\n\r\nAborted!") == 0)
        << ::testing::PrintToString(console);
  }
}

// A script's lines: LF or CR LF ends an entry as CR does.
TEST(DialoguePipe, EveryLineEndIsEnter) {
  struct Case {
    std::string keys;
    int status;
    std::string console;  // after the banner
  };
  // CR LF counts as one Enter: were the LF a second one, the second entry would be empty and the
  // passwords would differ, as in the row with two LFs. A last line without its line end shows its
  // masks but is never accepted, so the run ends as an abort.
  const Case cases[] = {
      {"secret\nsecret\n", 0, dialogue(masks(6), masks(6)) + kSucceeded},
      {"secret\r\nsecret\r\n", 0, dialogue(masks(6), masks(6)) + kSucceeded},
      {"secret\nsecret\r", 0, dialogue(masks(6), masks(6)) + kSucceeded},
      {"secret\nsecret", 1, dialogue(masks(6), masks(6)) + "\r\n\r\nAborted!"},
      {"secret\n", 1, dialogue(masks(6), "") + "\r\n\r\nAborted!"},
      {"secret\n\nsecret\n", 1, dialogue(masks(6), "") + "\r\n\r\nPasswords mismatch!"},
      {"abc\nabc\n", 100, "\r\nEnter password:    ###\r\n\r\nPassword too short!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    ScratchDir dir;
    const std::string input = random_bytes(100, 5);
    write_bytes(dir / "src.bin", input);
    const RunResult r = run_quil({"src.bin", "/p"}, {dir.path(), c.keys, false, 20});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(matches_masked(c.console, after_banner(r, false))) << ::testing::PrintToString(r.output);
    if (c.status == 0) {
      reference::Options ref;
      ref.password = "secret";
      EXPECT_EQ(read_bytes(dir / "SRC.000"), reference::volumes(kSourceName, input, ref)[0].second);
    }
  }
}

TEST(DialoguePipe, EscapeSequencesPassUntranslated) {
  ScratchDir dir;
  write_bytes(dir / "src.bin", "hello");
  // In a pipe the Esc byte aborts at once, after four masks, and the bytes behind it have no
  // effect. On a terminal the same three bytes are the Up key.
  const RunResult r = run_quil({"src.bin", "/p"}, {dir.path(), "abcd\x1b[A\rabcd\r", false, 20});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(matches_masked("\r\nEnter password:    ####\r\n\r\nAborted!", after_banner(r, false)))
      << ::testing::PrintToString(r.output);
}

TEST(DialoguePipe, BothMasksAppearAndNothingElseIsWritten) {
  ScratchDir dir;
  write_bytes(dir / "src.bin", "hello");
  const std::string keys = k19 + "\r" + k19 + "\r";
  const RunResult r = run_quil({"src.bin", "/p"}, {dir.path(), keys, false, 20});
  ASSERT_EQ(r.status, 0);
  const std::string console = after_banner(r, false);
  // Settles the exact layout first, so that the dots counted below can come only from masks and
  // the two file names.
  ASSERT_TRUE(matches_masked(dialogue(masks(19), masks(19)) + kSucceeded, console)) << console;
  std::string seen;
  for (char c : console) {
    if (c == '.' || c == '+') seen += c;
  }
  // 38 masks plus the dots of the two file names.
  EXPECT_NE(seen.find('+'), std::string::npos) << seen;
  // SRC.BIN and SRC.000 supply two dots, so a third proves that at least one mask was a dot.
  EXPECT_GE(std::count(seen.begin(), seen.end(), '.'), 3) << seen;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
  // The typed letters must not appear in the output in clear; ABCD is how k19 begins.
  EXPECT_EQ(r.output.find("ABCD"), std::string::npos);
}

TEST(DialoguePipe, PasswordIsAskedBeforeTheFileIsOpened) {
  ScratchDir dir;
  const RunResult r = run_quil({"missing.bin", "/p"}, {dir.path(), "abcd\rabcd\r", false, 20});
  // Status 2 after two complete entries shows the order: the missing file is noticed only once the
  // passwords agree.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(matches_masked(dialogue(masks(4), masks(4)) + "\r\n\r\nUnable to open: MISSING.BIN",
                             after_banner(r, false)))
      << ::testing::PrintToString(r.output);
}

// ---- the terminal's state around the dialogue ---------------------------------------------------

// quil in a pseudo-terminal whose settings the test can read from the master side.
class PtyRun {
 public:
  // The child gets the new terminal as its standard input, output and error. It leaves through
  // _exit, so buffers and exit handlers copied from the test process are not run twice. Status 126
  // or 127 from finish() then means that the directory change or the start of the program failed.
  explicit PtyRun(const std::filesystem::path& directory) {
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(directory.c_str()) != 0) _exit(126);
      ::execl(QUIL_BIN, QUIL_BIN, "src.bin", "/p", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PtyRun() {
    // An unreaped child is killed first, since waitpid would otherwise block on one still waiting
    // for keys. After finish() has reaped it, its number may belong to another process and must
    // not be signalled.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Signals the child, and only a child that a fork gave.
  void signal(int signal_number) const {
    if (pid_ > 0) ::kill(pid_, signal_number);
  }

  // Output is gathered over all calls, so a text split between two reads is still found and one
  // already seen succeeds at once. Polling in steps of 100 ms lets the deadline be checked while
  // the child is silent.
  bool wait_for(const std::string& text, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 100) > 0) {
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        // End of output or a read error means that the text can no longer arrive, so there is no
        // point in waiting for the deadline.
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  void type(const std::string& keys) {
    for (char c : keys) {
      // Sent one byte at a time with a short pause, as from a keyboard. A failed ASSERT leaves
      // this function only, and the calling test goes on.
      ASSERT_EQ(::write(master_, &c, 1), 1);
      ::usleep(2000);
    }
  }
  termios settings() const {
    // Zeroed first, so a failed query gives settings with every flag clear instead of random
    // memory.
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }
  // The exit status, or 1000 + the signal number.
  int finish() {
    if (pid_ <= 0) return -1;  // no child: waitpid(-1) would reap some other one
    // Asks without blocking until 20 seconds have passed. A child that hangs gives -1, and the
    // destructor then kills it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      // Keep the terminal's output moving; once the child has closed it, poll no longer waits.
      char buffer[4096];
      pollfd fd{master_, POLLIN, 0};
      // Reading empties the terminal's buffer, on which the child could otherwise block. When the
      // child's side is closed, poll returns at once and read fails, so the short sleep prevents a
      // busy loop.
      if (::poll(&fd, 1, 50) > 0 && ::read(master_, buffer, sizeof buffer) <= 0) ::usleep(10000);
    }
    return -1;
  }

 private:
  // The destructor tests for these -1 values, so a failed fork closes and kills nothing.
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// The settings a fresh pseudo-terminal starts with, which is what quil found in PtyRun.
termios fresh_pty_modes() {
  int master = -1, slave = -1;
  termios t{};
  // Read from the slave side, the end a program would use. If no pair can be opened, the result
  // stays all zero.
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    ::tcgetattr(slave, &t);
    ::close(slave);
    ::close(master);
  }
  return t;
}

// Compares the local, input and output flags and the two values that rule how a raw read waits.
// Control flags and the other special characters are left out.
bool same_modes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(TerminalModes, RawForTheDialogueOnlyAndRestoredHoweverTheRunEnds) {
  if (!pty_available()) GTEST_SKIP() << kNoPtyReason;
  struct Ending {
    const char* name;
    std::string keys;  // typed at the first prompt
    // Sent with kill rather than typed, because raw mode turns Ctrl-C into an ordinary character.
    int signal;        // sent after the keys, or 0
    // Expecting 1000 + signal means that quil must still die from the signal after restoring the
    // terminal, not turn it into an exit status. For SIGTERM, number 15, finish() gives 1015.
    int result;        // exit status, or 1000 + signal
  };
  // clang-format off
  const Ending endings[] = {
      {"Success", "abcd\rabcd\r", 0, 0},
      {"TooShort", "ab\r", 0, 100},
      {"Mismatch", "abcd\rabce\r", 0, 1},
      {"Esc", "ab\x1b", 0, 1},
      {"SIGTERM", "ab", SIGTERM, 1000 + SIGTERM},
      {"SIGHUP", "", SIGHUP, 1000 + SIGHUP},
      {"SIGINT", "abcd\r", SIGINT, 1000 + SIGINT},
      {"SIGQUIT", "", SIGQUIT, 1000 + SIGQUIT},
  };
  // clang-format on
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    ScratchDir dir;
    write_bytes(dir / "src.bin", "hello");
    PtyRun run(dir.path());
    ASSERT_TRUE(run.started());
    // The prompt is the sign that raw mode is on; settings read earlier could still be the old
    // ones.
    ASSERT_TRUE(run.wait_for(kPrompt));
    const termios before_keys = run.settings();
    // With ECHO off the typed characters do not appear, without ICANON each byte arrives at once,
    // and without ISIG Ctrl-C is only a byte.
    EXPECT_EQ(before_keys.c_lflag & (ECHO | ICANON | ISIG), 0u);
    // Were ICRNL still on, Enter would arrive as LF instead of CR.
    EXPECT_EQ(before_keys.c_iflag & ICRNL, 0u);
    run.type(e.keys);
    // The pause gives quil time to take the keys, so that the signal finds it at the intended
    // point of the dialogue.
    if (e.signal) {
      ::usleep(100000);
      run.signal(e.signal);
    }
    EXPECT_EQ(run.finish(), e.result);
    // Read only after finish(), when the child can no longer change the settings.
    const termios after = run.settings();
    // The four flags are checked separately so that a failure names the one not restored; the
    // comparison below covers the rest.
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ISIG, 0u);
    EXPECT_NE(after.c_iflag & ICRNL, 0u);
    EXPECT_TRUE(same_modes(after, fresh_pty_modes()));
  }
}

// ---- keys from a terminal -------------------------------------------------------------------

// What read_key gives for keys typed into a terminal in raw mode, read in a child process whose
// standard input is the terminal; 'q' ends the reading.
std::vector<int> keys_read_from_terminal(const std::string& typed) {
  // Key codes travel through a pipe of their own, so they cannot mix with "ready" or with anything
  // else the terminal shows.
  int codes[2];
  if (::pipe(codes) != 0) return {};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ::close(codes[0]);
    ::close(codes[1]);
    ADD_FAILURE() << "forkpty failed";
    return {};
  }
  if (pid == 0) {
    ::close(codes[0]);
    {
      // Built before "ready" is written, so the parent types only when raw mode is on. The inner
      // block ends its life before _exit, which runs no destructors.
      const quil::platform::KeyboardGuard keyboard;
      if (::write(STDOUT_FILENO, "ready", 5) != 5) _exit(1);
      for (;;) {
        const int key = quil::platform::read_key();
        if (key == 'q' || key == quil::platform::kEndOfKeys) break;
        const std::string text = std::to_string(key) + " ";
        if (::write(codes[1], text.data(), text.size()) < 0) break;
      }
    }
    _exit(0);
  }
  ::close(codes[1]);
  std::string seen;
  // At most 400 waits of 50 ms, about 20 seconds. If the mark never comes, the keys are typed
  // anyway and the comparison in the test shows the result.
  for (int i = 0; i < 400 && seen.find("ready") == std::string::npos; ++i) {
    pollfd fd{master, POLLIN, 0};
    char buffer[256];
    if (::poll(&fd, 1, 50) > 0) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    }
  }
  for (char c : typed) {
    if (::write(master, &c, 1) != 1) break;
    ::usleep(2000);
  }
  ::usleep(150000);  // longer than any escape sequence may take: a trailing Esc stands alone
  // If the closing 'q' cannot be sent, the child is killed; otherwise it would keep its end of the
  // pipe open and the loop below would never end.
  if (::write(master, "q", 1) != 1) ::kill(pid, SIGKILL);
  std::string text;
  char buffer[256];
  // Reads until end of file, which comes when the child exits, as the parent has already closed
  // its own write end. The child is reaped after that, so it cannot block on a full pipe.
  for (ssize_t n; (n = ::read(codes[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(codes[0]);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  std::vector<int> keys;
  std::istringstream numbers(text);
  // The text "27 120 " becomes the two codes 27 and 120.
  for (int key; numbers >> key;) keys.push_back(key);
  return keys;
}

TEST(TerminalKeys, SequencesBecomeThePcsBytes) {
  if (!pty_available()) GTEST_SKIP() << kNoPtyReason;
  struct Case {
    std::string typed;
    std::vector<int> keys;
  };
  // Each special key is expected as 0 followed by its PC scan code, so Up gives 0 and 0x48.
  // Modifiers in a sequence are ignored: ESC [1;5A gives the same as ESC [A. Bytes above 127 must
  // come out as positive numbers, 255 and not -1.
  const Case cases[] = {
      {"\r", {13}},
      {"\x7f", {8}},
      {"\b", {8}},
      {"\x03\x1a\x1c\x11\x13", {3, 26, 28, 17, 19}},  // no signal keys, no flow control
      {"\xff\x80", {255, 128}},
      {"\x1b", {27}},
      {"\x1bx", {27, 'x'}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF", {0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F}},
      {"\x1bOA\x1bOD", {0, 0x48, 0, 0x4B}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E}},
      {"\x1b[2~\x1b[3~\x1b[1~\x1b[4~\x1b[5~\x1b[6~", {0, 0x52, 0, 0x53, 0, 0x47, 0, 0x4F, 0, 0x49, 0, 0x51}},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {0, 0x3F, 0, 0x40, 0, 0x41, 0, 0x42}},
      {"\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {0, 0x43, 0, 0x44, 0, 0x85, 0, 0x86}},
      {"\x1b[1;5A\x1b[3;2~", {0, 0x48, 0, 0x53}},
      {"\x1b[[A\x1b[[E", {0, 0x3B, 0, 0x3F}},
      {"a\x1b[200~b", {'a', 'b'}},  // a sequence with no PC key gives nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys_read_from_terminal(c.typed), c.keys) << ::testing::PrintToString(c.typed);
  }
}

// ---- enciphered volumes, byte for byte -------------------------------------------------------

TEST(ReferenceEncoder, AgreesWithTheWorkedExamples) {
  // A numbered line of 48 zero bytes carries 64 'a' and, as line 0, the field "aaaa".
  reference::Options options;
  options.numbering = true;
  reference::Encoder encoder(options);
  const std::uint8_t zeros[48] = {};
  EXPECT_EQ(encoder.line(zeros, 48), std::string(64, 'a') + "aaaa");
  const std::uint8_t group[3] = {0x00, 0x01, 0x02};
  reference::Encoder plain({});
  // Three bytes give four characters and a single byte gives two, with no padding added.
  EXPECT_EQ(plain.line(group, 3), "aaaE");
  const std::uint8_t ff = 0xFF;
  EXPECT_EQ(plain.line(&ff, 1), "yQ");
  // The well-known check value of the standard CRC-32 for the digits 1 to 9.
  EXPECT_EQ(reference::crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
}

TEST(EncipheredVolumes, NumberedAndSplitMatchTheReferenceByteForByte) {
  struct Switches {
    std::vector<std::string> arguments;
    reference::Options options;
  };
  // The options are filled by position and mirror the switches: the password, true for /N, true
  // for /R, and the number given with /S or 0 without it.
  const Switches runs[] = {
      {{"/P", "/N", "/S2"}, {"secret", true, false, 2}},
      {{"/P", "/S2"}, {"secret", false, false, 2}},
      {{"/P"}, {"secret", false, false, 0}},
      {{"/P", "/N"}, {"secret", true, false, 0}},
      {{"/P", "/N", "/S2", "/R"}, {"secret", true, true, 2}},
  };
  // A full line carries 48 bytes, so the sizes lie just below, on and above one and two lines. 145
  // is one byte past three lines, and 0 is the empty file.
  const std::size_t sizes[] = {0, 1, 10, 47, 48, 49, 95, 96, 97, 145, 200, 1000};
  for (const Switches& s : runs) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(::testing::PrintToString(s.arguments) + " size " + std::to_string(size));
      ScratchDir dir;
      // The seed depends on the size, so the contents differ from size to size yet repeat from run
      // to run.
      const std::string input = random_bytes(size, static_cast<unsigned>(size) + 7);
      write_bytes(dir / "src.bin", input);
      std::vector<std::string> arguments = {"src.bin"};
      arguments.insert(arguments.end(), s.arguments.begin(), s.arguments.end());
      const RunResult r = run_quil(arguments, {dir.path(), "secret\rsecret\r", false, 20});
      ASSERT_EQ(r.status, 0) << r.output;
      const auto expected = reference::volumes(kSourceName, input, s.options);
      std::size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().filename() != "src.bin";
      // The loop below looks only at names the model gives; this count catches a volume too many.
      EXPECT_EQ(files, expected.size());
      std::string targets;
      for (const auto& [name, bytes] : expected) {
        EXPECT_EQ(read_bytes(dir / name), bytes) << name;
        // Collected in the model's order, so the console must also announce the volumes in that
        // order.
        targets += "\r\nTarget file: " + name;
      }
      EXPECT_TRUE(matches_masked(
          dialogue(masks(6), masks(6)) + "\r\n\r\nSource file: SRC.BIN" + targets + "\r\n\r\nDone!\r\n",
          after_banner(r, false)))
          << ::testing::PrintToString(r.output);
    }
  }
}

TEST(EncipheredVolumes, SameRunTwiceGivesTheSameVolumesAndAnotherPasswordOthers) {
  const std::string input = random_bytes(300, 9);
  // Each call works in a new directory, so the second run cannot meet the first one's volume.
  auto volume = [&](const std::string& keys) {
    ScratchDir dir;
    write_bytes(dir / "src.bin", input);
    const RunResult r = run_quil({"src.bin", "/P", "/N"}, {dir.path(), keys, false, 20});
    EXPECT_EQ(r.status, 0);
    return read_bytes(dir / "SRC.000");
  };
  const std::string first = volume("secret\rsecret\r");
  EXPECT_EQ(volume("secret\rsecret\r"), first);
  // The passwords differ only in the case of one letter, and that must be enough to change the
  // volume.
  EXPECT_NE(volume("Secret\rSecret\r"), first);
}

}  // namespace
