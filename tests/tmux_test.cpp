// What a person sees: quil run from a shell in a real terminal emulator (tmux), keys typed as a
// person types them, the screen read back. Skipped where tmux is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

// One tmux server of our own (a socket of its own, no configuration) with one pane running sh, 80
// columns by `rows`. Each server takes a fresh socket: one that was just killed may still be
// going away, and a new server on its socket could go with it.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& directory, int rows = 25)
      : base_("tmux -f /dev/null -S " + shell_quote((directory / fresh_socket_name()).string()) + " ") {
    run("new-session -d -x 80 -y " + std::to_string(rows) + " -c " + shell_quote(directory.string()) + " " +
        shell_quote("env PS1='$ ' sh"));
  }
  ~Tmux() { run("kill-server"); }

  static std::string fresh_socket_name() {
    static int made = 0;
    return "tmux-" + std::to_string(++made) + ".sock";
  }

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

// ---- the progress line --------------------------------------------------------------------------

// quil's line, with the percent of its input, and unquil's for standard input, bytes alone.
const std::regex kQuilProgress("\n {1,3}[0-9]{1,3}%  [0-9.]+ [MG]B of [0-9.]+ [MG]B");
const std::regex kPipeProgress("(^|\n)[0-9.]+ MB(  [0-9.]+ [kM]B/s)?\n");
const std::regex kEnd("\nEND\n\\$");

// A file of zeros that takes no room, which quil /L reads for some seconds.
void zeros_file(const std::filesystem::path& path, std::uintmax_t size) {
  write_bytes(path, "");
  std::filesystem::resize_file(path, size);
}

// What a command showed in a fresh pane: whether the progress line appeared while it ran and
// where the cursor stood then, and the screen and the cursor at its end.
struct Watched {
  bool line_seen = false;
  std::pair<int, int> cursor_with_line{-1, -1};
  std::string screen;
  std::pair<int, int> cursor{-1, -1};
};

// Clears the screen and runs `command` in a fresh pane of `rows` rows, until `end` shows.
// `on_screen` sees every screen until then, and may type into the pane.
Watched watch(const std::filesystem::path& directory, int rows, const std::string& command,
              const std::regex& line, const std::regex& end,
              const std::function<void(const Tmux&, const std::string&)>& on_screen = nullptr) {
  Watched watched;
  Tmux tmux(directory, rows);
  if (!tmux.wait_for(std::regex("\\$"))) {
    ADD_FAILURE() << "the shell's prompt never showed in tmux";
    return watched;
  }
  tmux.type("clear; " + command);
  tmux.press("Enter");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string screen = tmux.screen_text();
    if (std::regex_search(screen, end)) break;
    if (!watched.line_seen && std::regex_search(screen, line)) {
      watched.line_seen = true;
      watched.cursor_with_line = tmux.cursor();
    }
    if (on_screen) on_screen(tmux, screen);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  watched.screen = tmux.screen_text();
  watched.cursor = tmux.cursor();
  return watched;
}

// With its standard error on the terminal, a long run shows the line and leaves the screen and
// the cursor exactly as the same run with standard error redirected, which writes nothing there.
// In 12 rows quil's texts reach the bottom row, so the line below them has to scroll the screen.
TEST(Tmux, ProgressLineWhileQuilPacksAndTheScreenAfterwardsAsWithoutIt) {
  if (const std::string why = tmux_missing(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  zeros_file(dir / "zeros.bin", std::uintmax_t{768} << 20);
  const std::string quil = std::string(QUIL_BIN) + " zeros.bin /L";
  for (const int rows : {25, 12}) {
    SCOPED_TRACE(rows);
    const Watched shown = watch(dir.path(), rows, quil + "; echo END", kQuilProgress, kEnd);
    EXPECT_TRUE(shown.line_seen) << shown.screen;
    EXPECT_EQ(shown.cursor_with_line.first, 27) << "the cursor stays after \"Invoking LZW compression...\"";
    const Watched quiet = watch(dir.path(), rows, quil + " 2>errors.txt; echo END", kQuilProgress, kEnd);
    EXPECT_FALSE(quiet.line_seen) << quiet.screen;
    EXPECT_EQ(read_bytes(dir / "errors.txt"), "");
    EXPECT_NE(shown.screen.find("Invoking LZW compression...\nTarget file: ZEROS.000\n\nDone!\nEND\n$"),
              std::string::npos)
        << shown.screen;
    EXPECT_EQ(shown.screen, quiet.screen);
    EXPECT_EQ(shown.cursor, quiet.cursor);
  }
}

// Ctrl+C while the line shows: the signal's guard erases it, and the screen is that of a run
// interrupted as far as it had got, "^C" where the terminal echoed it.
TEST(Tmux, ProgressLineGoesWithAnInterruptedRun) {
  if (const std::string why = tmux_missing(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  zeros_file(dir / "zeros.bin", std::uintmax_t{3} << 30);
  const std::string quil = std::string(QUIL_BIN) + " zeros.bin /L";
  const std::regex interrupted("compression\\.\\.\\.\\^C\n\\$");
  bool pressed = false;
  const Watched shown = watch(dir.path(), 12, quil, kQuilProgress, interrupted,
                              [&pressed](const Tmux& tmux, const std::string& screen) {
                                if (!pressed && std::regex_search(screen, kQuilProgress)) {
                                  tmux.press("C-c");
                                  pressed = true;
                                }
                              });
  ASSERT_TRUE(shown.line_seen) << shown.screen;
  pressed = false;
  const Watched quiet = watch(dir.path(), 12, quil + " 2>/dev/null", kQuilProgress, interrupted,
                              [&pressed](const Tmux& tmux, const std::string& screen) {
                                if (!pressed && screen.find("compression...") != std::string::npos) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                  tmux.press("C-c");
                                  pressed = true;
                                }
                              });
  EXPECT_FALSE(quiet.line_seen) << quiet.screen;
  EXPECT_TRUE(std::regex_search(shown.screen, interrupted)) << shown.screen;
  EXPECT_EQ(shown.screen, quiet.screen);
  EXPECT_EQ(shown.cursor, quiet.cursor);
  EXPECT_FALSE(std::filesystem::exists(dir / "ZEROS.000"));
}

// unquil reading volumes from a slow pipe shows the bytes read on the cursor's own row; the line
// is gone before the volume's listing and the password prompt, and the screen ends as without it.
TEST(Tmux, ProgressLineWhileUnquilReadsASlowPipeAndNotWithThePrompt) {
  if (const std::string why = tmux_missing(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  const std::string data = random_bytes(2000000, 9);
  write_bytes(dir / "data.bin", data);
  ASSERT_EQ(run_quil({"data.bin", "/P"}, {.directory = dir.path(), .input = "secret\nsecret\n"}).status, 0);
  std::filesystem::create_directory(dir / "out");
  // Half a megabyte every 0.4 seconds.
  const std::string unquil =
      "for i in 0 1 2 3 4 5; do dd if=DATA.000 bs=500000 skip=$i count=1 2>/dev/null; sleep 0.4; done | " +
      std::string(UNQUIL_BIN) + " - /Oout /Y";
  bool typed = false;
  bool prompt_alone = false;
  auto type_password = [&](const Tmux& tmux, const std::string& screen) {
    if (typed || screen.find("Enter password:") == std::string::npos) return;
    prompt_alone = screen.find(" MB") == std::string::npos;
    tmux.type("secret");
    tmux.press("Enter");
    typed = true;
  };
  const Watched shown = watch(dir.path(), 25, unquil + "; echo END", kPipeProgress, kEnd, type_password);
  EXPECT_TRUE(shown.line_seen) << shown.screen;
  EXPECT_EQ(shown.cursor_with_line.first, 0) << "the cursor stays at the start of its row";
  EXPECT_TRUE(prompt_alone);
  EXPECT_EQ(read_bytes(dir / "out" / "DATA.BIN"), data);

  typed = false;
  const Watched quiet =
      watch(dir.path(), 25, unquil + " 2>errors.txt; echo END", kPipeProgress, kEnd, type_password);
  EXPECT_FALSE(quiet.line_seen) << quiet.screen;
  EXPECT_EQ(read_bytes(dir / "errors.txt"), "");
  EXPECT_NE(shown.screen.find("Volume 000: (standard input) line 1\nEnter password: "), std::string::npos)
      << shown.screen;
  // The masks are drawn at random.
  auto masked = [](std::string screen) {
    std::replace(screen.begin(), screen.end(), '+', '.');
    return screen;
  };
  EXPECT_EQ(masked(shown.screen), masked(quiet.screen));
  EXPECT_EQ(shown.cursor, quiet.cursor);
}
