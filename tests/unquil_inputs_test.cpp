// Where unquil finds its volumes and where the file goes, on the real binary: every volume file
// beside a named one, several runs in one input, quoted and indented volumes, names that are not
// to be trusted, standard input and standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run.h"

using namespace quil::test;
namespace fs = std::filesystem;

namespace {

// Gives bare file names and does not go into subdirectories. As a set, two listings compare equal
// whatever order the directory was read in, so one taken before a run and one taken after show
// whether it left a new file.
std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// Splits at \n and drops one \r before it, so quil's lines and the bare \n lines of a mail come
// out alike: "a\r\nb\nc" gives a, b and c. A last line without a line end is kept, and an empty
// rest after the final \n adds no line. For a volume, lines[i] is line i + 1 of the file.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& line_end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + line_end;
  return text;
}

// Makes `name` with `data` in `dir`, encodes it with quil and removes it, leaving the volumes.
void make_volumes(const fs::path& dir, const std::string& name, const std::string& data,
                  const std::vector<std::string>& switches) {
  write_bytes(dir / name, data);
  std::vector<std::string> arguments{name};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  RunResult r = run_quil(arguments, {.directory = dir, .input = "secret\rsecret\r"});
  // ASSERT_EQ returns from this helper and not from the calling test. The test is marked as failed
  // and goes on, with the original file still in place.
  ASSERT_EQ(r.status, 0) << r.output;
  // With the original gone, a file of this name later on can only come from unquil, which the
  // checks with fs::exists build on.
  fs::remove(dir / name);
}

std::string text_of(std::size_t size, unsigned seed) {
  static const std::string words[] = {"quoted ", "volume ", "mail ", "reply ", "text ", "\n"};
  std::string text;
  // A linear congruential generator on wrapping unsigned numbers, so the same seed gives the same
  // text again. The word is chosen by the bits from 16 up, as the lowest bits of such a generator
  // repeat after a few steps. The loop may overshoot by part of a word, which substr cuts off.
  for (unsigned state = seed; text.size() < size;) {
    state = state * 1103515245 + 12345;
    text += words[(state >> 16) % 6];
  }
  return text.substr(0, size);
}

// ---- every volume of the directory --------------------------------------------------------------

TEST(UnquilSearch, AGapInTheMiddleIsFoundFromEveryVolume) {
  ScratchDir dir;
  const std::string data = random_bytes(10000, 1);
  make_volumes(dir.path(), "D.BIN", data, {"/S40"});  // 209 lines: 000 to 005
  // Five full volumes of 40 lines and one of 9 fall into two groups, 000 to 001 and 003 to 005, as
  // the message below lists them.
  fs::remove(dir / "D.002");
  // The starting points lie on both sides of the gap, at both ends of the run and, with d.001, in
  // a letter case the directory does not have. The answer must not depend on the volume named.
  for (const char* named : {"D.000", "d.001", "D.003", "D.005"}) {
    SCOPED_TRACE(named);
    RunResult r = run_unquil({named}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(
        r.output.ends_with("D.002: missing (volumes 000 to 001 and 003 to 005 found)\n\n"
                           "1 problem found; nothing written.\n"))
        << r.output;
    EXPECT_FALSE(fs::exists(dir / "D.BIN"));
  }
}

// 1000 bytes are 21 lines, so /S10 gives volumes of 10, 10 and 1 lines, and 001 is the one in the
// middle. D.001 and d.001 both answer to its name, which needs a file system that tells letter
// case apart. With equal bytes it does not matter which is read; with unequal ones nothing is
// written.
TEST(UnquilSearch, FilesForTheSameVolumeMustHoldTheSameBytes) {
  struct Case {
    const char* label;
    std::string other_file;     // another file beside D.001
    std::string other_content;  // "copy": D.001's bytes; "other run": a volume 001 of another run
    int status;
    std::string ending;
  };
  const std::vector<Case> cases = {
      {"identical copy in other case", "d.001", "copy", 0, "Target file: D.BIN\n\nDone!\n"},
      {"volume of another run in other case", "d.001", "other run", 4,
       "D.001: differs from d.001, another file for volume 001\n\n1 problem found; nothing written.\n"},
      {"changed copy", "d.001", "changed", 4,
       "D.001: differs from d.001, another file for volume 001\n\n1 problem found; nothing written.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string data = random_bytes(1000, 2);
    make_volumes(dir.path(), "D.BIN", data, {"/S10"});
    make_volumes(dir.path(), "E.BIN", random_bytes(1000, 3), {"/S10"});
    std::string content = read_bytes(dir / "D.001");
    if (c.other_content == "other run") content = read_bytes(dir / "E.001");
    // Picks a letter that differs from the one there, so the copy is changed whatever the random
    // data encoded to.
    if (c.other_content == "changed") content[100] = content[100] == 'a' ? 'b' : 'a';
    write_bytes(dir / c.other_file, content);
    RunResult r = run_unquil({"D.000"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.output.ends_with(c.ending)) << r.output;
    if (c.status == 0) {
      EXPECT_EQ(read_bytes(dir / "D.BIN"), data);
    } else {
      EXPECT_FALSE(fs::exists(dir / "D.BIN"));
    }
  }
}

TEST(UnquilSearch, AFileUnderAVolumesNameThatHoldsNoneOfTheRunIsNamed) {
  ScratchDir dir;
  make_volumes(dir.path(), "D.BIN", random_bytes(1000, 2), {"/S10"});
  // This overwrites the real volume 001, so one file causes two problems: it holds no volume, and
  // the run lacks 001.
  write_bytes(dir / "D.001", "not a volume\n");
  RunResult r = run_unquil({"D.000"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(
      r.output.ends_with("D.001: no volume found\nD.001: missing (volumes 000 and 002 found)\n\n"
                         "2 problems found; nothing written.\n"))
      << r.output;
  // A file beyond a run that needs no more is not looked at.
  ScratchDir single;
  // 100 bytes are three lines and no split is asked for, so S.000 is the whole run and S.001 has
  // no part in it.
  make_volumes(single.path(), "S.BIN", random_bytes(100, 2), {});
  write_bytes(single / "S.001", "left over\n");
  EXPECT_EQ(run_unquil({"S.000"}, {.directory = single.path()}).status, 0);
}

// ---- several runs in one input ------------------------------------------------------------------

TEST(UnquilRuns, EveryRunOfAMailIsRestoredOnItsOwn) {
  ScratchDir dir;
  const std::string a = text_of(3000, 1), b = random_bytes(2000, 4);
  make_volumes(dir.path(), "A.TXT", a, {"/S25"});  // 63 lines: three volumes
  make_volumes(dir.path(), "B.BIN", b, {"/N"});
  std::string mail = "From: someone\n\nthe first:\n";
  for (const char* name : {"A.000", "A.001", "A.002"}) mail += read_bytes(dir / name);
  mail += "and the other one:\n";
  const std::vector<std::string> b_lines = lines_of(read_bytes(dir / "B.000"));
  // The damaged line: B's second body line, after its header.
  const std::string damaged_line = std::to_string(lines_of(mail).size() + 3);
  for (const char* file : {"A.000", "A.001", "A.002", "B.000"}) fs::remove(dir / file);

  struct Case {
    const char* label;
    bool damage_b;
    std::vector<std::string> extra;
    int status;
    // Looked for with find, so it may stand anywhere in the output and not just at its end.
    std::string ending;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"both whole", false, {}, 0,
       "\nSummary:\n  A.TXT:S: restored as A.TXT\n  B.BIN:N:2000: restored as B.BIN\n\nDone!\n"},
      {"one damaged", true, {}, 4,
       "MAIL.TXT line " + damaged_line + ": character '!' in column 6 is not one of the 64 of the alphabet\n\n"
       "1 problem found; nothing written.\n\n"
       "Summary:\n  A.TXT:S: restored as A.TXT\n  B.BIN:N:2000: 1 problem found\n"},
      {"tested", true, {"/T"}, 4, "Summary:\n  A.TXT:S: all checks passed\n  B.BIN:N:2000: 1 problem found\n"},
      {"one output name for two files", false, {"/Fout.bin"}, 112,
       "Wrong command line parameter: /Fout.bin (the input holds 2 runs, each restored to its own file)\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> lines = b_lines;
    // lines[2] is B's second body line and index 5 its column 6. In the mail it comes three lines
    // after the last line before B: header, first body line, second body line. That is the + 3 in
    // damaged_line.
    if (c.damage_b) lines[2][5] = '!';
    write_bytes(dir / "MAIL.TXT", mail + joined(lines) + "Regards\n");
    std::vector<std::string> arguments = {"MAIL.TXT"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    RunResult r = run_unquil(arguments, {.directory = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.ending), std::string::npos) << r.output;
    // A.TXT is written even when B is damaged, since each run succeeds or fails on its own. It is
    // not written when the command line is refused with 112 or when /T asks for a test. Those are
    // the cases with extra switches, so an empty extra stands for a plain restore.
    const bool a_written = c.status != 112 && c.extra.empty();
    EXPECT_EQ(fs::exists(dir / "A.TXT"), a_written);
    if (a_written) {
      EXPECT_EQ(read_bytes(dir / "A.TXT"), a);
    }
    EXPECT_EQ(fs::exists(dir / "B.BIN"), c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(read_bytes(dir / "B.BIN"), b);
    }
    fs::remove(dir / "A.TXT");
    fs::remove(dir / "B.BIN");
  }
}

// ---- quoted and indented volumes ----------------------------------------------------------------

TEST(UnquilQuoting, EveryLineOfAVolumeMayCarryTheSamePrefix) {
  ScratchDir dir;
  const std::string data = random_bytes(1500, 6);
  // 1500 bytes are 32 lines, so /S10 gives volumes of 10, 10, 10 and 2 body lines. With header and
  // trailer the first three files have 12 lines and Q.003 has 4.
  make_volumes(dir.path(), "Q.BIN", data, {"/S10", "/N"});
  std::vector<std::vector<std::string>> volumes;
  for (const char* name : {"Q.000", "Q.001", "Q.002", "Q.003"}) {
    volumes.push_back(lines_of(read_bytes(dir / name)));
    fs::remove(dir / name);
  }
  for (const std::string prefix : {"> ", "> > ", ">> ", ">>", ">", "    ", "\t", "  > ", "\t> \t"}) {
    SCOPED_TRACE(::testing::PrintToString(prefix));
    std::string mail = "Someone wrote:\n";
    for (std::size_t v = 0; v < volumes.size(); ++v) {
      // Each volume its own prefix; blank lines between its lines, quoted or not.
      const std::string own = v == 1 ? std::string("> ") : prefix;
      for (std::size_t i = 0; i < volumes[v].size(); ++i) {
        mail += own + volumes[v][i] + "\n";
        // The quoted blank is a bare > whatever prefix the volume has, and must not count as a
        // line with a wrong prefix. In the first three volumes it falls among the body lines. In
        // Q.003, with its 4 lines, it comes after the trailer, and i never gets to 5.
        if (i == 3) mail += ">\n";
        if (i == 5) mail += "\n";
      }
    }
    write_bytes(dir / "REPLY.TXT", mail + "> -- \n> signature\n");
    RunResult r = run_unquil({"REPLY.TXT"}, {.directory = dir.path()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_bytes(dir / "Q.BIN"), data);
    fs::remove(dir / "Q.BIN");
  }

  // A prefix that changes half-way through a volume is damage on each such line.
  std::string mail;
  for (std::size_t v = 0; v < volumes.size(); ++v) {
    for (std::size_t i = 0; i < volumes[v].size(); ++i) {
      mail += (v == 2 && i >= 8 ? "> > " : "> ") + volumes[v][i] + "\n";
    }
  }
  write_bytes(dir / "REPLY.TXT", mail);
  RunResult r = run_unquil({"REPLY.TXT"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 4);
  // Volume 002 is lines 25 to 36 of the mail: its lines 9 to 12 are 33 to 36, the trailer last.
  const std::string expected =
      "REPLY.TXT line 33: begins with \"> > \", while the lines of its volume begin with \"> \"\n"
      "REPLY.TXT line 34: begins with \"> > \", while the lines of its volume begin with \"> \"\n"
      "REPLY.TXT line 35: begins with \"> > \", while the lines of its volume begin with \"> \"\n"
      "REPLY.TXT line 36: begins with \"> > \", while the lines of its volume begin with \"> \"\n"
      "\n4 problems found; nothing written.\n";
  // ends_with alone would let further problems pass above these four, but the count in the last
  // line would then no longer be 4.
  EXPECT_TRUE(r.output.ends_with(expected)) << r.output;
  EXPECT_FALSE(fs::exists(dir / "Q.BIN"));
}

TEST(UnquilQuoting, IndentedRawVolumes) {
  ScratchDir dir;
  const std::string data = random_bytes(500, 8);
  make_volumes(dir.path(), "R.BIN", data, {"/R"});
  std::string text;
  for (const std::string& line : lines_of(read_bytes(dir / "R.000"))) text += "    " + line + "\n";
  write_bytes(dir / "R.000", text);
  RunResult r = run_unquil({"R.000", "/R", "/Fr.bin"}, {.directory = dir.path()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_bytes(dir / "r.bin"), data);
}

// ---- names --------------------------------------------------------------------------------------

TEST(UnquilNames, AHeaderNameThatIsNotPlainIsNotUsed) {
  struct Case {
    // Goes into the header byte for byte. The last case splits its literal because \x7fB would be
    // read as one longer hexadecimal escape.
    std::string header_name;
    std::string shown;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {".bash_login", ".bash_login"},
      {"-rf", "-rf"},
      {"DIR/.profile", "DIR/.profile"},
      {"CAF\xC9.TXT", "CAF\xC9.TXT"},
      {"BAD\x1b[2JNAME", "BAD?[2JNAME"},
      {"A\x7f" "B", "A?B"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.header_name));
    ScratchDir dir;
    make_volumes(dir.path(), "N.BIN", "some bytes", {});
    std::vector<std::string> lines = lines_of(read_bytes(dir / "N.000"));
    lines[0] = "letsgo:" + c.header_name + ":000";
    write_bytes(dir / "N.000", joined(lines));
    const std::set<std::string> before = entries(dir.path());
    RunResult r = run_unquil({"N.000"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "Volume 000: N.000 line 1\nNo usable file name in the header: " + c.shown +
                            " (give /F<name>)\n");
    EXPECT_EQ(entries(dir.path()), before);
    RunResult named = run_unquil({"N.000", "/Fplain.bin"}, {.directory = dir.path()});
    EXPECT_EQ(named.status, 0) << named.output;
    EXPECT_EQ(read_bytes(dir / "plain.bin"), "some bytes");
  }
}

TEST(UnquilNames, NamesAreShownAsGivenWithoutTheirControlBytes) {
  ScratchDir dir;
  fs::create_directory(dir / "q");
  write_bytes(dir / "q" / "quoted.txt", "no volume in here\n");
  // ESC ] 0 ; title BEL is the sequence that sets a terminal's window title. Printed raw it would
  // act on the terminal; with ? in place of ESC and BEL it is plain text.
  const std::string odd = "odd\x1b]0;title\x07.txt";
  write_bytes(dir / odd, "nor here\n");
  RunResult r = run_unquil({"q/quoted.txt"}, {.directory = dir.path()});
  EXPECT_EQ(r.output, "q/quoted.txt: no volume found\n\n1 problem found; nothing written.\n");
  RunResult o = run_unquil({odd}, {.directory = dir.path()});
  EXPECT_EQ(o.output, "odd?]0;title?.txt: no volume found\n\n1 problem found; nothing written.\n");
  RunResult missing = run_unquil({"gone\x01.000"}, {.directory = dir.path()});
  EXPECT_EQ(missing.output, "Unable to open: gone?.000 (No such file or directory)\n");
}

TEST(UnquilNames, TheSystemsReasonWhenTheOutputCannotBeMade) {
  ScratchDir dir;
  make_volumes(dir.path(), "REPORT.DOC", "bytes", {});
  // A directory where the file belongs: it can be made unnamed, but not given its name.
  fs::create_directory(dir / "REPORT.DOC");
  // /Y takes the refusal to replace an existing target out of the way, so the error tested is the
  // one the system gives.
  RunResult taken = run_unquil({"REPORT.000", "/Y"}, {.directory = dir.path()});
  EXPECT_EQ(taken.status, 3);
  EXPECT_TRUE(taken.output.ends_with("Unable to create target file: REPORT.DOC (Is a directory)\n"))
      << taken.output;
  // A directory that holds no files.
  RunResult proc = run_unquil({"REPORT.000", "/O/proc"}, {.directory = dir.path()});
  RunResult proc_spaced = run_unquil({"REPORT.000", "/O", "/proc"}, {.directory = dir.path()});
  EXPECT_EQ(proc.status, 2) << "a path, not a switch";
  EXPECT_EQ(proc_spaced.status, 3);
  EXPECT_TRUE(proc_spaced.output.find("Unable to create target file: /proc/REPORT.DOC (") !=
              std::string::npos)
      << proc_spaced.output;
  // The volume and the directory made above are all that may be left: a file begun without a name
  // must not stay behind.
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"REPORT.000", "REPORT.DOC"}));
}

// ---- standard input and standard output ---------------------------------------------------------

TEST(UnquilStreams, VolumesFromStandardInputAndTheFileToStandardOutput) {
  ScratchDir dir;
  const std::string plain = text_of(5000, 3), numbered = random_bytes(4000, 9);
  make_volumes(dir.path(), "P.TXT", plain, {"/S20"});
  make_volumes(dir.path(), "N.BIN", numbered, {"/S20", "/N", "/L"});
  std::string p_mail, n_mail;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    (name[0] == 'P' ? p_mail : n_mail) += read_bytes(entry.path());
  }
  // Volumes in any order; the run is put together from them.
  for (const std::string& name : std::set<std::string>(entries(dir.path()))) fs::remove(dir / name);

  struct Case {
    const char* label;
    std::string input;
    std::vector<std::string> arguments;
    int status;
    std::string output;      // the end of standard output; "PLAIN"/"NUMBERED": exactly the file's bytes
    std::string errors_end;  // the end of standard error
    std::string written;     // a file written into the directory, or ""
  };
  // A changed line number is only seen while the lines are decoded, after every other check.
  std::vector<std::string> n_lines = lines_of(n_mail);
  // In a numbered line the first 64 characters are data and the next four the line number, most
  // significant first. Index 64 is its leading digit, which is a for small numbers; changing it to
  // b adds 64 * 64 * 64 = 262144. The assertion makes sure that the line has such a number and
  // that the edit really changes it.
  ASSERT_EQ(n_lines[2][64], 'a');
  n_lines[2][64] = 'b';
  const std::string damaged = joined(n_lines);
  // clang-format off
  const std::vector<Case> cases = {
      {"- to a file", p_mail, {"-"}, 0, "Target file: P.TXT\n\nDone!\n", "", "P.TXT"},
      {"- to standard output", p_mail, {"-", "/F-"}, 0, "PLAIN", "Target file: standard output\n\nDone!\n", ""},
      {"/F - too", n_mail, {"/F", "-", "-"}, 0, "NUMBERED", "Target file: standard output\n\nDone!\n", ""},
      {"a named volume to standard output", "", {"../in/P.000", "/F-"}, 0, "PLAIN", "\nDone!\n", ""},
      {"damage: nothing reaches standard output", damaged, {"-", "/F-"}, 4, "",
       "nothing written.\n", ""},
      {"tested", n_mail, {"-", "/F-", "/T"}, 0, "", "\nAll checks passed; nothing written.\n", ""},
      {"an empty input", "", {"-"}, 4, "(standard input): no volume found\n\n1 problem found; nothing written.\n", "", ""},
  };
  // clang-format on
  fs::create_directory(dir / "in");
  make_volumes(dir / "in", "P.TXT", plain, {"/S20"});
  fs::create_directory(dir / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::set<std::string> before = entries(dir / "out");
    RunResult r =
        run_unquil(c.arguments, {.directory = dir / "out", .input = c.input, .capture_errors = true});
    EXPECT_EQ(r.status, c.status) << r.errors;
    if (c.output == "PLAIN" || c.output == "NUMBERED") {
      EXPECT_TRUE(r.output == (c.output == "PLAIN" ? plain : numbered)) << r.output.size() << " bytes";
    } else {
      EXPECT_TRUE(r.output.ends_with(c.output)) << r.output;
      // ends_with is true for an empty text whatever the output, so an empty expectation needs its
      // own check for equality.
      if (c.output.empty()) {
        EXPECT_EQ(r.output, "");
      }
    }
    EXPECT_TRUE(r.errors.ends_with(c.errors_end)) << r.errors;
    std::set<std::string> after = entries(dir / "out");
    if (!c.written.empty()) {
      EXPECT_TRUE(after.count(c.written));
      // plain is the right content because the one case that writes a file restores P.TXT; a case
      // with another file would need its own data here.
      EXPECT_EQ(read_bytes(dir / "out" / c.written), plain);
      fs::remove(dir / "out" / c.written);
      after.erase(c.written);
    }
    EXPECT_EQ(after, before);
  }
}

// Standard input is taken up by the volume, so the password has to come from the terminal itself.
// setsid starts unquil in a new session, which has no controlling terminal. With -w it waits and
// passes on the exit status, so the 1 checked below is unquil's own.
TEST(UnquilStreams, APasswordWithVolumesFromStandardInputNeedsATerminal) {
  ScratchDir dir;
  make_volumes(dir.path(), "S.BIN", "secret bytes", {"/P"});
  const std::string volume = read_bytes(dir / "S.000");
  // No terminal at all here (the test's child has none of its own once setsid has run).
  RunResult r = run("/usr/bin/setsid", {"-w", UNQUIL_BIN, "-"}, {.directory = dir.path(), .input = volume});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.output.ends_with("No terminal to ask for the password on.\n")) << r.output;
  EXPECT_FALSE(fs::exists(dir / "S.BIN"));
}

}  // namespace
