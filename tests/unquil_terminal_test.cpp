// unquil's password dialogue in a real pseudo-terminal, keys typed one at a time: the restored
// bytes, what the screen shows (never the password), and the terminal's modes around it, also
// when the volumes come from standard input and the keys from the terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/run.h"

using namespace quil::test;
namespace fs = std::filesystem;

namespace {

// Seven characters, which is why the screens below expect seven masks after the prompt.
const std::string kPassword = "Secret7";

// Names of the direct entries only. A set is sorted, so two snapshots compare equal whatever order
// the directory gives its entries in.
std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// Text that packs well, so that /L keeps the packed file and a wrong password shows.
std::string text_of(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i % 97) + " of the report\n";
  // The loop stops at or just past the wanted size, so the cut makes the length exact and may
  // leave the last line unfinished.
  return text.substr(0, size);
}

// Volumes of REPORT.DOC made with /P and `switches`; the directory then holds only them.
void make_volumes(const ScratchDir& dir, const std::string& data, const std::vector<std::string>& switches) {
  // The switches go after /P, and the password goes in twice, once per line. The helper returns
  // void because ASSERT_EQ can only be used in a void function.
  write_bytes(dir / "REPORT.DOC", data);
  std::vector<std::string> arguments = {"REPORT.DOC", "/P"};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  const RunResult r =
      run_quil(arguments, {.directory = dir.path(), .input = kPassword + "\n" + kPassword + "\n"});
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(r.output.find("not effective"), std::string::npos);
  // With the original gone, a REPORT.DOC found later can only have come from unquil, and it cannot
  // stop the restore as an existing target.
  fs::remove(dir / "REPORT.DOC");
}

// Whether `text` holds `pattern`, where '#' stands for one mask ("." or "+"); a pattern that
// ends in '$' must be at the end of the text.
bool shows(const std::string& text, std::string pattern) {
  // The '$' is taken off first, so it is never compared as a character. "###$" against "a..+"
  // skips start 0, because 0 + 3 is not 4, and matches at start 1.
  const bool at_end = !pattern.empty() && pattern.back() == '$';
  if (at_end) pattern.pop_back();
  // Adding on the left keeps the unsigned sizes from wrapping: a pattern longer than the text gets
  // no pass at all and gives false.
  for (std::size_t start = 0; start + pattern.size() <= text.size(); ++start) {
    if (at_end && start + pattern.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < pattern.size() && same; ++i) {
      const char c = text[start + i];
      same = pattern[i] == '#' ? c == '.' || c == '+' : c == pattern[i];
    }
    if (same) return true;
  }
  return false;
}

// The modes that a shell user expects: echo, line editing, signals from keys, and Enter's carriage
// return read as a line feed.
bool cooked(const termios& t) {
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

// Not the opposite of cooked(): all four flags must be off here, so a terminal left halfway
// between the two satisfies neither.
bool raw(const termios& t) { return !(t.c_lflag & (ECHO | ICANON | ISIG)) && !(t.c_iflag & ICRNL); }

TEST(UnquilTerminal, TheDialogueTypedIntoATerminal) {
  if (!pty_available()) GTEST_SKIP() << kNoPtyReason;
  struct Case {
    const char* name;
    std::string keys;
    int status;
    std::string screen;  // what the screen must hold, as shows() takes it
  };
  // In the Backspace case six masks show for "Secrex", then the cursor steps back, is saved (ESC
  // 7), a space wipes the mask, the cursor is restored (ESC 8), and "t7" adds two masks. The
  // literal is split there because "\x1b7" would be read as one longer hex escape. Ctrl+C does not
  // interrupt: it becomes part of the password, which is then wrong and gives status 4.
  const std::vector<Case> cases = {
      {"right", kPassword + "\r", 0, "Enter password: #######\r\nTarget file: REPORT.DOC\r\n\r\nDone!"},
      {"Backspace",
       "Secrex\x7f"
       "t7\r",
       0,
       "Enter password: ######\b\x1b"
       "7 \x1b"
       "8##\r\nTarget file: REPORT.DOC"},
      {"erase key of the PC", "Secrex\bt7\r", 0, "Target file: REPORT.DOC"},
      {"wrong with /L", "Wrong77\r", 4, "wrong password or damaged data"},
      {"Esc", "Sec\x1b", 1, "Enter password: ###\r\nAborted!\r\n$"},
      {"too short", "Sec\r", 100, "Enter password: ###\r\nPassword too short!\r\n$"},
      {"Ctrl+C is a key", "Sec\x03ret7\r", 4, "wrong password or damaged data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string data = text_of(20000);
    make_volumes(dir, data, {"/L", "/S100", "/N"});
    const std::set<std::string> before = entries(dir.path());
    RunOptions options{.directory = dir.path(), .input = c.keys, .terminal = true, .timeout_seconds = 20};
    options.type_after = "Enter password: ";
    // Zeroed, so if the callback never fills it in, cooked() is false and the check below fails.
    // The callback holds a reference to it, so it must outlive the run.
    termios at_exit{};
    options.after_exit = [&](int terminal) { ::tcgetattr(terminal, &at_exit); };
    const RunResult r = run_unquil({"REPORT.000"}, options);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_TRUE(shows(r.output, c.screen)) << ::testing::PrintToString(r.output);
    // Three letters are enough to look for: an echo of only the start of the password would
    // already fail here.
    EXPECT_EQ(r.output.find("Sec"), std::string::npos) << "the password is never shown";
    EXPECT_TRUE(cooked(at_exit));
    std::set<std::string> after = entries(dir.path());
    // Only a successful run may add a file. With REPORT.DOC taken out of the set, anything else
    // that is new, such as a temporary file, breaks the comparison with the first snapshot.
    if (c.status == 0) {
      EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), data);
      after.erase("REPORT.DOC");
    }
    EXPECT_EQ(after, before);
  }
}

TEST(UnquilTerminal, ASignalAtThePromptPutsTheTerminalBack) {
  if (!pty_available()) GTEST_SKIP() << kNoPtyReason;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    make_volumes(dir, text_of(5000), {"/L"});
    const std::set<std::string> before = entries(dir.path());
    // No Enter follows the three keys, so the tool is still waiting at the prompt when the signal
    // comes.
    RunOptions options{.directory = dir.path(), .input = "Sec", .terminal = true, .timeout_seconds = 20};
    options.type_after = "Enter password: ";
    termios at_prompt{}, at_exit{};
    // Once three masks show, the keys are being read in raw mode.
    options.signal_when = [&](const std::string& output, int terminal) {
      if (!shows(output, "Enter password: ###")) return false;
      ::tcgetattr(terminal, &at_prompt);
      return true;
    };
    options.signal_to_send = signal_number;
    options.after_exit = [&](int terminal) { ::tcgetattr(terminal, &at_exit); };
    const RunResult r = run_unquil({"REPORT.000"}, options);
    // The run has to end by the signal itself, not by an ordinary exit status.
    EXPECT_EQ(r.signal, signal_number) << r.output;
    EXPECT_TRUE(raw(at_prompt));
    EXPECT_TRUE(cooked(at_exit));
    EXPECT_EQ(entries(dir.path()), before);
  }
}

// The volumes through a pipe: the password is typed on the terminal, which the tool opens itself.
TEST(UnquilTerminal, VolumesFromAPipeAndThePasswordFromTheTerminal) {
  if (!pty_available()) GTEST_SKIP() << kNoPtyReason;
  ScratchDir dir;
  const std::string data = text_of(30000);
  make_volumes(dir, data, {"/L", "/S200"});
  std::string mail;
  // The set yields the names in sorted order, so the volumes enter the mail in sequence.
  for (const std::string& name : entries(dir.path())) {
    std::string volume = read_bytes(dir / name);
    // Each volume must end in a line feed, so that the last step lands on its size and ends the
    // loop. For "ab\ncd\n" the starts are 0 and 3, then 6 stops it. Each line is copied with its
    // line feed behind a "> " quote mark.
    for (std::size_t at = 0; at < volume.size(); at = volume.find('\n', at) + 1) {
      mail += "> " + volume.substr(at, volume.find('\n', at) + 1 - at);
    }
  }
  write_bytes(dir / "mail.txt", mail);
  for (const std::string& name : entries(dir.path())) {
    if (name != "mail.txt") fs::remove(dir / name);
  }
  struct Case {
    const char* name;
    std::string command;
    std::string written;
  };
  const std::string unquil = std::string(UNQUIL_BIN);
  const std::vector<Case> cases = {
      {"to a file", "cat mail.txt | " + unquil + " -", "REPORT.DOC"},
      {"to standard output", "cat mail.txt | " + unquil + " - /F- > out.bin", "out.bin"},
      {"output redirected, keys on the terminal", unquil + " mail.txt > log.txt", "REPORT.DOC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options{
        .directory = dir.path(), .input = kPassword + "\r", .terminal = true, .timeout_seconds = 20};
    options.type_after = "Enter password: ";
    termios at_exit{};
    options.after_exit = [&](int terminal) { ::tcgetattr(terminal, &at_exit); };
    // A shell is needed for the pipe and the redirections; the terminal still carries the
    // dialogue, which is what r.output is checked for.
    const RunResult r = run("/bin/sh", {"-c", c.command}, options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(shows(r.output, "Enter password: #######\r\n")) << r.output;
    EXPECT_EQ(r.output.find(kPassword), std::string::npos);
    EXPECT_TRUE(cooked(at_exit));
    EXPECT_EQ(read_bytes(dir / c.written), data);
    // Two of the cases write REPORT.DOC, and unquil refuses an existing target without /Y, so each
    // case has to clear its result.
    fs::remove(dir / c.written);
    // Only the redirected case leaves a log. It ends its lines in a bare line feed, while the
    // terminal's screen shows "\r\n".
    if (fs::exists(dir / "log.txt")) {
      const std::string log = read_bytes(dir / "log.txt");
      EXPECT_EQ(log.find("password"), std::string::npos) << "the dialogue stays on the terminal: " << log;
      EXPECT_TRUE(log.ends_with("Target file: REPORT.DOC\n\nDone!\n")) << log;
      fs::remove(dir / "log.txt");
    }
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"mail.txt"});
  }
}

}  // namespace
