// What a person sees: quil run from a shell in a real terminal emulator (tmux), keys typed as a
// person types them, the screen read back. Skipped where tmux is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run.h"

using namespace quil::test;

namespace {

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Runs a command and gives its standard output.
std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

bool have_tmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// Why the tests cannot run here, or nothing when they can.
std::string tmux_missing() {
  if (!have_tmux()) return "tmux is not installed";
  if (!pty_available()) return kNoPtyReason;
  return "";
}

// One tmux server of our own (its own socket, no configuration) with one 80x25 pane running sh.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& directory)
      : base_("tmux -f /dev/null -S " + shell_quote((directory / "tmux.sock").string()) + " ") {
    run("new-session -d -x 80 -y 25 -c " + shell_quote(directory.string()) + " " +
        shell_quote("env PS1='$ ' sh"));
  }
  ~Tmux() { run("kill-server"); }

  std::string run(const std::string& arguments) const {
    return command_output(base_ + arguments + " 2>/dev/null");
  }
  void type(const std::string& text) const { run("send-keys -t 0 -l " + shell_quote(text)); }
  void press(const std::string& key) const { run("send-keys -t 0 " + key); }
  // The visible screen, one string per row, trailing blanks removed.
  std::vector<std::string> screen() const {
    std::vector<std::string> rows;
    std::istringstream lines(run("capture-pane -p -t 0"));
    for (std::string line; std::getline(lines, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      rows.push_back(line);
    }
    return rows;
  }
  std::string screen_text() const {
    std::string text;
    for (const std::string& row : screen()) text += row + "\n";
    return text;
  }
  std::pair<int, int> cursor() const {
    int x = -1, y = -1;
    std::sscanf(run("display-message -p -t 0 '#{cursor_x} #{cursor_y}'").c_str(), "%d %d", &x, &y);
    return {x, y};
  }
  bool wait_for(const std::regex& pattern, int seconds = 15) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::regex_search(screen_text(), pattern)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string base_;
};

// The row that begins with `prefix`, or "" when there is none.
std::string row_starting(const std::vector<std::string>& rows, const std::string& prefix) {
  for (const std::string& row : rows) {
    if (row.compare(0, prefix.size(), prefix) == 0) return row;
  }
  return "";
}

const std::string kFirst = "Enter password:    ";
const std::string kSecond = "Re-enter password: ";

}  // namespace

TEST(Tmux, BackspaceLeavesTheScreenAsExpectedAndTheShellEchoesAfterwards) {
  if (const std::string why = tmux_missing(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  write_bytes(dir / "src.bin", random_bytes(500, 3));
  Tmux tmux(dir.path());
  ASSERT_TRUE(tmux.wait_for(std::regex("\\$")));
  tmux.type(std::string("stty -g > before.txt; ") + QUIL_BIN +
            " src.bin /p; echo STATUS=$?; stty -g > after.txt");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for(std::regex("\nEnter password:\n"))) << tmux.screen_text();
  // Masks start in column 20 (x 19 from 0), right after the prompt.
  EXPECT_EQ(tmux.cursor().first, 19);

  tmux.type("abc");
  ASSERT_TRUE(tmux.wait_for(std::regex("\nEnter password: {4}[.+]{3}\n"))) << tmux.screen_text();
  EXPECT_EQ(tmux.cursor().first, 22);

  tmux.press("BSpace");
  ASSERT_TRUE(tmux.wait_for(std::regex("\nEnter password: {4}[.+]{2}\n"))) << tmux.screen_text();
  EXPECT_EQ(tmux.cursor().first, 21) << "the cursor stands on the erased cell";

  tmux.press("BSpace");
  tmux.press("BSpace");
  tmux.press("BSpace");  // one more than there are characters: nothing happens
  ASSERT_TRUE(tmux.wait_for(std::regex("\nEnter password:\n"))) << tmux.screen_text();
  EXPECT_EQ(tmux.cursor().first, 19);

  tmux.type("abxd");
  tmux.press("BSpace");
  tmux.press("BSpace");
  tmux.type("cd");
  ASSERT_TRUE(tmux.wait_for(std::regex("\nEnter password: {4}[.+]{4}\n"))) << tmux.screen_text();
  EXPECT_EQ(tmux.cursor().first, 23);
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for(std::regex("\nRe-enter password:\n"))) << tmux.screen_text();
  EXPECT_EQ(tmux.cursor().first, 19) << "both entries begin in column 20";
  tmux.type("abcd");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for(std::regex("STATUS=0"))) << tmux.screen_text();

  const std::vector<std::string> rows = tmux.screen();
  EXPECT_TRUE(std::regex_match(row_starting(rows, kFirst), std::regex("Enter password: {4}[.+]{4}")))
      << tmux.screen_text();
  EXPECT_TRUE(std::regex_match(row_starting(rows, kSecond), std::regex("Re-enter password: [.+]{4}")))
      << tmux.screen_text();
  EXPECT_EQ(row_starting(rows, "Source file:"), "Source file: SRC.BIN");
  EXPECT_EQ(row_starting(rows, "Target file:"), "Target file: SRC.000");
  EXPECT_EQ(row_starting(rows, "Done!"), "Done!");
  EXPECT_EQ(tmux.screen_text().find("abcd"), std::string::npos) << "the password never shows";

  // The terminal is as the shell left it, and what is typed now is echoed again.
  ASSERT_TRUE(tmux.wait_for(std::regex("STATUS=0\n\\$")));
  EXPECT_EQ(read_bytes(dir / "after.txt"), read_bytes(dir / "before.txt"));
  tmux.type("echo typed-after");
  EXPECT_TRUE(tmux.wait_for(std::regex("\n\\$ echo typed-after\n"))) << tmux.screen_text();
  tmux.press("Enter");
  EXPECT_TRUE(tmux.wait_for(std::regex("\ntyped-after\n"))) << tmux.screen_text();
}

TEST(Tmux, EscAbortsAndTheShellEchoesAfterwards) {
  if (const std::string why = tmux_missing(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  write_bytes(dir / "src.bin", "hello");
  Tmux tmux(dir.path());
  ASSERT_TRUE(tmux.wait_for(std::regex("\\$")));
  tmux.type(std::string("stty -g > before.txt; ") + QUIL_BIN +
            " src.bin /p; echo STATUS=$?; stty -g > after.txt");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for(std::regex("\nEnter password:\n"))) << tmux.screen_text();
  tmux.type("abcd");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for(std::regex("\nRe-enter password:\n"))) << tmux.screen_text();
  tmux.type("ab");
  tmux.press("Escape");
  ASSERT_TRUE(tmux.wait_for(std::regex("\nAborted!STATUS=1\n\\$"))) << tmux.screen_text();
  EXPECT_FALSE(std::filesystem::exists(dir / "SRC.000"));
  EXPECT_EQ(read_bytes(dir / "after.txt"), read_bytes(dir / "before.txt"));
  tmux.type("echo typed-after");
  EXPECT_TRUE(tmux.wait_for(std::regex("\n\\$ echo typed-after\n"))) << tmux.screen_text();
}

// unquil in the same terminal: the password typed with a correction, once for volumes named on
// the command line and once for volumes piped in, whose password comes from the terminal.
TEST(Tmux, UnquilAsksOnTheTerminalAndGivesTheFileBack) {
  if (const std::string why = tmux_missing(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  std::string data;
  for (int i = 0; data.size() < 20000; ++i) data += "row " + std::to_string(i % 50) + " of the table\n";
  write_bytes(dir / "table.txt", data);
  ASSERT_EQ(
      run_quil({"table.txt", "/P", "/L", "/S50"}, {.directory = dir.path(), .input = "hidden\nhidden\n"})
          .status,
      0);
  std::filesystem::rename(dir / "table.txt", dir / "original.txt");
  Tmux tmux(dir.path());
  ASSERT_TRUE(tmux.wait_for(std::regex("\\$")));
  const std::string unquil = UNQUIL_BIN;
  const std::string commands[] = {
      "stty -g > before.txt; " + unquil + " table.000; echo STATUS=$?; stty -g > after.txt",
      "clear; cat TABLE.00* | " + unquil + " - /F- > piped.txt; echo STATUS=$?; stty -g > after.txt",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    tmux.type(command);
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for(std::regex("\nEnter password:\n"))) << tmux.screen_text();
    tmux.type("hiddex");
    tmux.press("BSpace");
    tmux.type("n");
    ASSERT_TRUE(tmux.wait_for(std::regex("\nEnter password: [.+]{6}\n"))) << tmux.screen_text();
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for(std::regex("Done!\n\\s*STATUS=0\n\\$"))) << tmux.screen_text();
    EXPECT_EQ(tmux.screen_text().find("hidde"), std::string::npos) << "the password never shows";
    EXPECT_EQ(read_bytes(dir / "after.txt"), read_bytes(dir / "before.txt"));
  }
  EXPECT_EQ(read_bytes(dir / "TABLE.TXT"), data);
  EXPECT_EQ(read_bytes(dir / "piped.txt"), data);
  tmux.type("echo typed-after");
  EXPECT_TRUE(tmux.wait_for(std::regex("\n\\$ echo typed-after\n"))) << tmux.screen_text();
}
