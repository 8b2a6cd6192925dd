// End-to-end runs of the restore tool on volumes that the real quil wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/run.h"

using namespace quil::test;
namespace fs = std::filesystem;

namespace {

// quil is given the password twice when it encrypts, unquil once when it restores.
const std::string kQuilPassword = "secret\rsecret\r";
const std::string kPassword = "secret\r";

// Only "\r\n" ends a line here; a lone "\r" or "\n" stays inside it. "ab\r\ncd" gives "ab" and
// "cd", and a final "\r\n" adds no empty line after it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.push_back(line);
      line.clear();
      ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The reverse of lines_of() for text whose lines all end in "\r\n". A last line without an end
// gains one.
std::string join_crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Lists directories as well as files, at every depth, as paths relative to the root, such as
// "a/b/out/passwd". Comparing two such sets shows a stray file anywhere in the tree.
std::set<std::string> all_files(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// Writes REPORT.DOC, runs quil on it and removes it again, so that only the volumes remain.
// Returns quil's console output.
std::string make_volumes(const ScratchDir& dir, const std::string& data,
                         const std::vector<std::string>& switches, const std::string& name = "REPORT.DOC") {
  write_bytes(dir / name, data);
  std::vector<std::string> arguments{name};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  // The match is exact, so a caller must write "/P" in upper case for the password to be supplied.
  bool crypt = std::find(switches.begin(), switches.end(), "/P") != switches.end();
  RunResult r = run_quil(arguments, {.directory = dir.path(), .input = crypt ? kQuilPassword : ""});
  // EXPECT rather than ASSERT, because the function returns a value and ASSERT needs a void one. A
  // failed run is recorded and the test goes on.
  EXPECT_EQ(r.status, 0) << r.output;
  fs::remove(dir / name);
  return r.output;
}

// One problem per line, each with its line feed, which is how the tool's report is compared.
std::string problems_text(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& p : problems) text += p + "\n";
  return text;
}

// ---- round trips ------------------------------------------------------------------------------

struct Flags {
  // They stand for /L, /P, /N and /R, in this order, both here and in the bare 0 and 1 values of
  // the suite's list.
  bool pack, crypt, numbered, raw;
};

// Gives names such as "LPN". The run without switches needs a word of its own, since a
// parameterized test's name may not be empty.
std::string flags_name(const testing::TestParamInfo<Flags>& info) {
  std::string name;
  name += info.param.pack ? "L" : "";
  name += info.param.crypt ? "P" : "";
  name += info.param.numbered ? "N" : "";
  name += info.param.raw ? "R" : "";
  return name.empty() ? "plain" : name;
}

class RoundTrip : public testing::TestWithParam<Flags> {};

TEST_P(RoundTrip, RestoresEverySizeAndSplit) {
  const Flags flags = GetParam();
  // A full body line carries 48 bytes, so 47, 48 and 49 are one short line, one full line, and a
  // full line plus one byte. The flag asks for random bytes in place of packable text.
  const std::vector<std::pair<std::size_t, bool>> sizes = {{0, false},    {1, false},  {47, false},
                                                           {48, false},   {49, false}, {1000, false},
                                                           {5000, false}, {3000, true}};
  // No split; one line per volume (many volumes); three lines; 1K = 16 lines (one or two).
  const std::vector<std::string> splits = {"", "/S1", "/S3", "/s1k"};
  for (auto [size, random] : sizes) {
    for (const std::string& split : splits) {
      const std::string data =
          random ? random_bytes(size, 7) : packable_text(size, static_cast<unsigned>(size));
      SCOPED_TRACE("size " + std::to_string(size) + (random ? " random" : "") + " split '" + split + "'");
      ScratchDir dir;
      std::vector<std::string> switches;
      if (flags.pack) switches.push_back("/L");
      if (flags.crypt) switches.push_back("/P");
      if (flags.numbered) switches.push_back("/N");
      if (flags.raw) switches.push_back("/R");
      if (!split.empty()) switches.push_back(split);
      const std::string quil_output = make_volumes(dir, data, switches);
      // quil falls back to the unpacked file when packing does not pay; only its console says so.
      const bool packed = flags.pack && quil_output.find("not effective") == std::string::npos;

      // Inputs are found whatever their case; a raw run's output is named after its first input.
      std::vector<std::string> arguments{flags.raw ? "REPORT.000" : "report.000", "/Ooutput"};
      // Only a raw run has to be told its switches again; the others are restored with nothing but
      // the output directory. /L is repeated only if quil really packed, because otherwise unquil
      // would try to unpack plain data.
      if (flags.raw) {
        arguments.push_back("/R");
        if (packed) arguments.push_back("/L");
        if (flags.crypt) arguments.push_back("/p");
        if (flags.numbered) arguments.push_back("/N");
      }
      // unquil does not create its output directory: a missing one ends the run with status 3. A
      // directory of its own also lets the check at the end count exactly what the tool wrote.
      fs::create_directory(dir / "output");
      RunResult r = run_unquil(arguments, {.directory = dir.path(), .input = flags.crypt ? kPassword : ""});
      ASSERT_EQ(r.status, 0) << r.output;
      const fs::path restored = dir / "output" / (flags.raw ? "REPORT" : "REPORT.DOC");
      ASSERT_TRUE(fs::exists(restored)) << r.output;
      const std::string bytes = read_bytes(restored);
      // Rounding up to whole lines: 49 bytes come back as (49 + 47) / 48 * 48 = 96, 1 byte as 48,
      // and 0 as 0. A packed stream carries its own end code, so it needs no such allowance and
      // must match exactly.
      if (flags.raw && flags.numbered && !packed) {
        // No size to trim the numbered last block with: the whole block comes back.
        EXPECT_EQ(bytes.size(), (size + 47) / 48 * 48);
        EXPECT_EQ(bytes.substr(0, size), data);
      } else {
        EXPECT_EQ(bytes, data);
      }
      EXPECT_EQ(all_files(dir / "output").size(), 1u) << "no temporary file is left";
    }
  }
}

// All 16 combinations of the four flags, with flags_name() giving each a distinct name.
INSTANTIATE_TEST_SUITE_P(AllSwitches, RoundTrip,
                         testing::Values(Flags{0, 0, 0, 0}, Flags{1, 0, 0, 0}, Flags{0, 1, 0, 0},
                                         Flags{1, 1, 0, 0}, Flags{0, 0, 1, 0}, Flags{1, 0, 1, 0},
                                         Flags{0, 1, 1, 0}, Flags{1, 1, 1, 0}, Flags{0, 0, 0, 1},
                                         Flags{1, 0, 0, 1}, Flags{0, 1, 0, 1}, Flags{1, 1, 0, 1},
                                         Flags{0, 0, 1, 1}, Flags{1, 0, 1, 1}, Flags{0, 1, 1, 1},
                                         Flags{1, 1, 1, 1}),
                         flags_name);

TEST(Unquil, PrintsTheVolumesItUsesAndTheTarget) {
  ScratchDir dir;
  // 1000 bytes fill 20 lines of 48 and leave 40 bytes for one more. With ten lines per volume, the
  // 21 lines make volumes of 10, 10 and 1, hence the three volume lines expected below.
  make_volumes(dir, packable_text(1000, 1), {"/S10"});
  RunResult r = run_unquil({"REPORT.000"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, ("Volume 000: REPORT.000 line 1\n"
                       "Volume 001: REPORT.001 line 1\n"
                       "Volume 002: REPORT.002 line 1\n"
                       "Target file: REPORT.DOC\n"
                       "\nDone!\n"));
  // The generator gives the same text for the same size and seed, so the expected bytes can be
  // made again instead of being kept.
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), packable_text(1000, 1));
}

// ---- mangled text -----------------------------------------------------------------------------

TEST(Unquil, ReassemblesVolumesFromOneMailOutOfOrderWithMangledLines) {
  const std::string data = random_bytes(2000, 3);
  for (const std::string line_end : {"\n", "\r", "\r\n"}) {
    // The length and the first character's code tell the three apart: "1 10" for a line feed, "1
    // 13" for a carriage return and "2 13" for both.
    SCOPED_TRACE("line end " + std::to_string(line_end.size()) + " " + std::to_string(line_end[0]));
    ScratchDir dir;
    // 2000 bytes make 42 body lines, so eight per volume gives volumes 000 to 005, the last with
    // two lines. The loop below must name all six.
    make_volumes(dir, data, {"/S8", "/N"});
    // This opening always uses plain line feeds, so in two of the three rounds one mail mixes
    // different line ends.
    std::string mail = "From: someone@example.org\nSubject: the report\n\nHere it comes:\n\n";
    // Volumes out of order, with trailing blanks on some lines and blank lines between others.
    for (int n : {3, 0, 4, 2, 1, 5}) {
      const fs::path volume = dir / ("REPORT.00" + std::to_string(n));
      std::vector<std::string> lines = lines_of(read_bytes(volume));
      // Once its lines are read, the volume is deleted, so the tool cannot find it on disk and has
      // to take it from the mail.
      fs::remove(volume);
      mail += "-- part " + std::to_string(n) + " --" + line_end;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        mail += lines[i] + (i % 3 == 0 ? " \t " : "") + line_end;
        if (i % 4 == 1) mail += line_end;
      }
      mail += "Regards" + line_end;
    }
    write_bytes(dir / "MAIL.TXT", mail);
    // The name is given in lower case while the file on disk is MAIL.TXT, so this leans on the
    // search that ignores case.
    RunResult r = run_unquil({"mail.txt"}, {.directory = dir.path()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), data);
  }
}

TEST(Unquil, FindsTheMissingVolumesInTheFirstFilesDirectory) {
  ScratchDir dir;
  fs::create_directory(dir / "vols");
  const std::string data = packable_text(3000, 5);
  // 3000 bytes make 63 body lines, and ten per volume gives the seven volumes that the loop moves.
  make_volumes(dir, data, {"/S10", "/N"});
  for (int n = 0; n < 7; ++n) {
    const std::string name = "REPORT.00" + std::to_string(n);
    // Other case on disk than in the header: the search ignores case.
    fs::rename(dir / name, dir / "vols" / (n % 2 ? "report.00" + std::to_string(n) : name));
  }
  // Volumes 3 and 0 are named out of order, and the other five must be found beside them in vols.
  // The odd volumes are in lower case on disk, so even the named REPORT.003 only matches without
  // regard to case.
  RunResult r = run_unquil({"vols/REPORT.003", "vols/REPORT.000"}, {.directory = dir.path()});
  ASSERT_EQ(r.status, 0) << r.output;
  // The result goes to the current directory, not to the one that holds the volumes.
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), data);
  // The message shows the name as it is on disk, not as the header or the command line spells it.
  EXPECT_NE(r.output.find("Volume 001: vols/report.001 line 1"), std::string::npos) << r.output;
}

// ---- damage -----------------------------------------------------------------------------------

// Volumes of 1000 random bytes with /S5 /N: 21 numbered lines in five volumes of 5, 5, 5, 5
// and 1 lines; volume k's body is on its file's lines 2 to 6 and carries line numbers 5k to 5k+4.
struct Damage {
  std::string name;
  // Runs in the directory once both runs of volumes are there, and leaves it damaged for the two
  // calls of unquil that follow.
  std::function<void(const ScratchDir&)> apply;
  // Most cases name only REPORT.000 and leave it to the tool to find the other volumes.
  std::vector<std::string> arguments;
  // Whole lines in the order in which they are printed, without the closing count, which the test
  // adds itself.
  std::vector<std::string> problems;
};

void edit_lines(const fs::path& file, const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::string> lines = lines_of(read_bytes(file));
  edit(lines);
  write_bytes(file, join_crlf(lines));
}

TEST(Unquil, ReportsEveryKindOfDamageWithItsFileAndLine) {
  const std::string data = random_bytes(1000, 11);
  // clang-format off
  const std::vector<Damage> cases = {
      {"changed character",
       [](const ScratchDir& d) { edit_lines(d / "REPORT.001", [](auto& l) { l[2][9] = '!'; }); },
       {"REPORT.000"},
       {"REPORT.001 line 3: character '!' in column 10 is not one of the 64 of the alphabet"}},
      {"changed line-number field",
       [](const ScratchDir& d) {
         edit_lines(d / "REPORT.001", [](auto& l) {
           // The 48 bytes of a line take 64 characters and its number the four after them, 68 in
           // all, so index 64 is the first character of the number. The check makes sure of the
           // starting value: from 'a' to 'b' adds 4 * 65536 = 262144, and 6 becomes the 262150
           // expected below.
           ASSERT_EQ(l[2][64], 'a');
           l[2][64] = 'b';  // the top byte's high six bits: number + 4 * 65536
         });
       },
       {"REPORT.000"},
       {"REPORT.001 line 3: line number 262150, expected 6"}},
      {"dropped line",
       [](const ScratchDir& d) { edit_lines(d / "REPORT.001", [](auto& l) { l.erase(l.begin() + 2); }); },
       {"REPORT.000"},
       {"REPORT.001 line 1: volume 001 has 4 body lines, expected 5", "REPORT.001 line 3: line number 7, expected 6"}},
      {"swapped lines",
       [](const ScratchDir& d) { edit_lines(d / "REPORT.002", [](auto& l) { std::swap(l[2], l[3]); }); },
       {"REPORT.000"},
       {"REPORT.002 line 3: line number 12, expected 11", "REPORT.002 line 4: line number 11, expected 12"}},
      {"missing middle volume",
       [](const ScratchDir& d) { fs::remove(d / "REPORT.002"); },
       {"REPORT.000"},
       {"REPORT.002: missing (volumes 000 to 001 and 003 to 004 found)"}},
      {"missing last volume",
       [](const ScratchDir& d) { fs::remove(d / "REPORT.004"); },
       {"REPORT.000"},
       {"REPORT.004: missing (volumes 000 to 003 found)"}},
      {"missing middle and last volumes",
       [](const ScratchDir& d) {
         // Two gaps give two problems, and both list the same volumes as found, with the lone 000
         // and the range 002 to 003 joined by "and".
         fs::remove(d / "REPORT.001");
         fs::remove(d / "REPORT.004");
       },
       {"REPORT.003"},
       {"REPORT.001: missing (volumes 000 and 002 to 003 found)",
        "REPORT.004: missing (volumes 000 and 002 to 003 found)"}},
      {"volume of another run mixed in",
       [](const ScratchDir& d) { fs::copy_file(d / "OTHER.002", d / "REPORT.002", fs::copy_options::overwrite_existing); },
       {"REPORT.000"},
       {"REPORT.002 line 1: volume 002 of another run (OTHER.TXT:S:N:1000, while this run is REPORT.DOC:S:N:1000)",
        "REPORT.002: missing (volumes 000 to 001 and 003 to 004 found)"}},
      {"cut-off volume",
       [](const ScratchDir& d) { edit_lines(d / "REPORT.001", [](auto& l) { l.resize(4); }); },
       {"REPORT.000"},
       {"REPORT.001 line 1: volume 001 has no trailer line (the file ends first)",
        "REPORT.001 line 1: volume 001 has 3 body lines, expected 5", "REPORT.002 line 2: line number 10, expected 8"}},
      {"trailer of another volume",
       [](const ScratchDir& d) { edit_lines(d / "REPORT.003", [](auto& l) { l.back() = ":stopnow:002"; }); },
       {"REPORT.000"},
       {"REPORT.003 line 7: trailer of volume 002 ends volume 003"}},
      {"lost header line",
       [](const ScratchDir& d) { edit_lines(d / "REPORT.004", [](auto& l) { l.erase(l.begin()); }); },
       {"REPORT.000", "REPORT.004"},
       {"REPORT.004 line 2: trailer of volume 004 without a header line", "REPORT.004: no volume found",
        "REPORT.004: missing (volumes 000 to 003 found)"}},
      {"line cut short",
       [](const ScratchDir& d) { edit_lines(d / "REPORT.000", [](auto& l) { l[4].resize(60); }); },
       {"REPORT.000"},
       {"REPORT.000 line 5: line of 60 characters, expected 68"}},
  };
  // clang-format on
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    make_volumes(dir, data, {"/S5", "/N"});
    // The same data and switches under another name, so the two runs differ only in what their
    // headers say. One case copies a volume from it; in the others its files lie beside the run
    // and must not be mentioned.
    make_volumes(dir, data, {"/S5", "/N"}, "OTHER.TXT");
    c.apply(dir);
    // The report must be the same with and without /T. Both calls can share the damaged directory
    // because neither writes anything there.
    for (const char* test : {"", "/T"}) {
      std::vector<std::string> arguments = c.arguments;
      if (*test) arguments.push_back(test);
      RunResult r = run_unquil(arguments, {.directory = dir.path()});
      EXPECT_EQ(r.status, 4);
      const std::string expected = problems_text(c.problems) + "\n" + std::to_string(c.problems.size()) +
                                   (c.problems.size() == 1 ? " problem" : " problems") +
                                   " found; nothing written.\n";
      // Checked before the cut below: with a shorter output the subtraction would wrap round, and
      // substr() would throw instead of showing what was printed.
      ASSERT_GE(r.output.size(), (expected).size()) << r.output;
      // Only the end is compared, since lines about the volumes in use may come before the
      // problems.
      EXPECT_EQ(r.output.substr(r.output.size() - (expected).size()), (expected)) << r.output;
      EXPECT_FALSE(fs::exists(dir / "REPORT.DOC"));
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".$$$") << "no temporary file is left";
      }
    }
  }
}

// A raw packed volume with no line at all ends its packed stream before it begins; the problem
// names the volume, as every other does, also where /K keeps the empty file.
TEST(Unquil, AnEmptyPackedRawVolumeIsNamedInItsProblem) {
  const std::string problem = "C.000: damaged data (the packed stream ends before its end code)";
  for (const char* keep : {"", "/K"}) {
    SCOPED_TRACE(keep);
    ScratchDir dir;
    write_bytes(dir / "C.000", "");
    std::vector<std::string> arguments{"C.000", "/R", "/L", "/FOUT"};
    // The empty string stands for a run without the switch and must not be passed on as an
    // argument.
    if (*keep) arguments.push_back(keep);
    RunResult r = run_unquil(arguments, {.directory = dir.path()});
    // Keeping a damaged result has a status of its own, 5, so it cannot be mistaken for a refusal
    // (4) or for a full restore (0).
    EXPECT_EQ(r.status, *keep ? 5 : 4) << r.output;
    // The line feed in front makes sure that the problem starts its line, with nothing printed
    // before the volume's name.
    EXPECT_NE(r.output.find("\n" + problem + "\n"), std::string::npos) << r.output;
    if (*keep) {
      EXPECT_EQ(read_bytes(dir / "OUT"), "");
      // The file beside the result lists the damaged range and, in brackets, the same problem text
      // as on the console. With no bytes written, the range starts at 0 and has no known end.
      EXPECT_EQ(read_bytes(dir / "OUT.damage"), "bytes 0-end (" + problem + ")\n");
    } else {
      EXPECT_FALSE(fs::exists(dir / "OUT"));
    }
  }
}

TEST(Unquil, AMissingLastVolumeOfWholeLinesCannotBeToldWithoutNumbers) {
  // 960 bytes with /S5: four volumes of five full lines. Without the last one, the first three
  // look like a whole run; the tool restores them and says that it could not tell.
  ScratchDir dir;
  // 960 is 20 * 48, so no line is short. A short line is the only sign of the end when there are
  // no numbers.
  const std::string data = random_bytes(960, 2);
  make_volumes(dir, data, {"/S5"});
  fs::remove(dir / "REPORT.003");
  RunResult r = run_unquil({"REPORT.000"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find(
                ("Note: the last volume found is full, so a missing volume after it could not be told.\n")),
            std::string::npos)
      << r.output;
  // Three volumes of five lines of 48 bytes are 720 bytes, so what is restored is an exact
  // beginning of the data.
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), data.substr(0, 720));
}

TEST(Unquil, ASplitRunWithOnlyItsFirstVolumeIsIncomplete) {
  ScratchDir dir;
  make_volumes(dir, random_bytes(960, 2), {"/S5"});
  // The same four volumes as in the test before, but only 000 stays. There three of four passed
  // with a note; a lone first volume of a split run is an error with status 4.
  for (int n = 1; n < 4; ++n) fs::remove(dir / ("REPORT.00" + std::to_string(n)));
  RunResult r = run_unquil({"REPORT.000"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.output.find(("REPORT.001: missing (volume 000 found)\n")), std::string::npos) << r.output;
}

TEST(Unquil, AShortLineBeforeTheLastVolumeShowsTheRunIsCut) {
  // Without numbers: volume 001 of a two-volume run (1000 bytes, /S15: 15 lines, then 5 full
  // lines and a short one of 40 bytes, 54 characters, on line 7) put between the volumes 000 and
  // 002 of a three-volume run of the same name and switches.
  ScratchDir first, second;
  // The short line's 40 bytes are 13 groups of three, which take 52 characters, and one byte more,
  // which takes two: the 54 in the message.
  make_volumes(first, random_bytes(1000, 4), {"/S15"});
  // 2000 bytes make 42 lines, in volumes of 15, 15 and 12. The copy below therefore puts a volume
  // of 6 lines where one of 15 belongs.
  make_volumes(second, random_bytes(2000, 4), {"/S15"});
  fs::copy_file(first / "REPORT.001", second / "REPORT.001", fs::copy_options::overwrite_existing);
  // Named alone, REPORT.000 would be taken with the other REPORT.001 as a whole run of two:
  // without numbers the two runs cannot be told apart.
  RunResult r = run_unquil({"REPORT.000", "REPORT.001", "REPORT.002"}, {.directory = second.path()});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(
      r.output.find(("REPORT.001 line 7: short line of 54 characters in volume 001, which is not the last\n"
                     "REPORT.001 line 1: volume 001 has 6 body lines, expected 15\n")),
      std::string::npos)
      << r.output;
}

// ---- passwords --------------------------------------------------------------------------------

TEST(Unquil, AWrongPasswordWithPackingIsTold) {
  ScratchDir dir;
  const std::string data = packable_text(4000, 9);
  const std::string quil_output = make_volumes(dir, data, {"/P", "/L", "/S20"});
  // Had quil fallen back to the unpacked file, a wrong password would go unnoticed, as the next
  // test shows, and this one would prove nothing.
  ASSERT_EQ(quil_output.find("not effective"), std::string::npos);
  // Six characters, so the password is long enough to be tried and is not turned away as too
  // short.
  RunResult r = run_unquil({"REPORT.000"}, {.directory = dir.path(), .input = "wrong!\r"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.output.find("wrong password or damaged data"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir / "REPORT.DOC"));
  EXPECT_EQ(all_files(dir.path()).count("UNQUIL00.$$$"), 0u);

  // The same volumes again with the right password: the failed attempt must have left them
  // unchanged and nothing in the way.
  RunResult right = run_unquil({"REPORT.000"}, {.directory = dir.path(), .input = kPassword});
  EXPECT_EQ(right.status, 0) << right.output;
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), data);
}

TEST(Unquil, AWrongPasswordWithoutPackingCannotBeTold) {
  // No checksum: the keystream of another password gives other bytes, and nothing shows it.
  ScratchDir dir;
  const std::string data = packable_text(1000, 9);
  make_volumes(dir, data, {"/P", "/N"});
  RunResult r = run_unquil({"REPORT.000"}, {.directory = dir.path(), .input = "wrong!\r"});
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string bytes = read_bytes(dir / "REPORT.DOC");
  // The size is the same because a password only changes the bytes, and the run with /N still
  // knows how long the file was.
  EXPECT_EQ(bytes.size(), data.size());
  EXPECT_NE(bytes, data);
}

TEST(Unquil, ATooShortOrAbortedPasswordEndsTheRun) {
  ScratchDir dir;
  make_volumes(dir, packable_text(100, 9), {"/P"});
  // Three characters and Enter give status 100. The same three followed by Esc give 1, so the
  // abort is seen before the length matters.
  RunResult short_one = run_unquil({"REPORT.000"}, {.directory = dir.path(), .input = "abc\r"});
  EXPECT_EQ(short_one.status, 100);
  RunResult aborted = run_unquil({"REPORT.000"}, {.directory = dir.path(), .input = "abc\x1b"});
  EXPECT_EQ(aborted.status, 1);
  EXPECT_NE(aborted.output.find("Aborted!"), std::string::npos);
  // 100 bytes without /S make a single volume, and it must be all that is left after both runs.
  EXPECT_EQ(all_files(dir.path()), (std::set<std::string>{"REPORT.000"}));
}

// ---- the output file --------------------------------------------------------------------------

TEST(Unquil, AHeaderNeverNamesAFileOutsideTheOutputDirectory) {
  struct Case {
    std::string header_name;
    std::string written;  // empty: refused
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"../../etc/passwd", "passwd"}, {"/tmp/x", "x"}, {"C:\\X", "X"}, {"A:README.TXT", "README.TXT"},
      {"..", ""}, {"SUB/..", ""}, {"DIR\\", ""}, {std::string("BAD\x01NAME"), ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_name);
    ScratchDir dir;
    // The output directory lies deep inside the scratch directory, so even "../../etc/passwd"
    // taken literally would land within the tree that all_files() lists, and the comparison would
    // show it.
    fs::create_directories(dir / "a" / "b" / "out");
    const std::string data = packable_text(300, 1);
    write_bytes(dir / "a" / "b" / "REPORT.DOC", data);
    ASSERT_EQ(run_quil({"REPORT.DOC"}, {.directory = dir / "a" / "b"}).status, 0);
    fs::remove(dir / "a" / "b" / "REPORT.DOC");
    // The name is put into the header afterwards, since a file of such a name could not simply be
    // made and given to quil. Only the first line changes; the body still holds the data of
    // REPORT.DOC.
    edit_lines(dir / "a" / "b" / "REPORT.000", [&](auto& l) { l[0] = "letsgo:" + c.header_name + ":000"; });
    // Taken after the edit and before the run, so any difference is the tool's doing.
    const std::set<std::string> before = all_files(dir.path());

    RunResult r = run_unquil({"REPORT.000", "/Oout"}, {.directory = dir / "a" / "b"});
    std::set<std::string> expected = before;
    // A name with nothing usable after its last separator, or with a control character in it, is
    // refused with status 3 and writes nothing.
    if (c.written.empty()) {
      EXPECT_EQ(r.status, 3);
      EXPECT_NE(r.output.find("No usable file name in the header"), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      // What is left is the part after the last "/", "\" or ":", so "C:\X" becomes "X" inside the
      // output directory.
      expected.insert("a/b/out/" + c.written);
      EXPECT_EQ(read_bytes(dir / "a" / "b" / "out" / c.written), data);
    }
    EXPECT_EQ(all_files(dir.path()), expected);
  }
}

TEST(Unquil, AnExistingFileIsKeptUnlessReplacingIsAskedFor) {
  ScratchDir dir;
  const std::string data = packable_text(500, 3);
  make_volumes(dir, data, {});
  // Its content differs from the data in the volume, so the checks can tell a kept file from a
  // replaced one.
  write_bytes(dir / "REPORT.DOC", "old");
  RunResult kept = run_unquil({"REPORT.000"}, {.directory = dir.path()});
  EXPECT_EQ(kept.status, 3);
  EXPECT_NE(kept.output.find(("Target file exists: REPORT.DOC (give /Y to replace it)\n")), std::string::npos)
      << kept.output;
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), "old");
  // The refusal must also leave no temporary file beside the old one.
  EXPECT_EQ(all_files(dir.path()), (std::set<std::string>{"REPORT.000", "REPORT.DOC"}));

  RunResult replaced = run_unquil({"REPORT.000", "/y"}, {.directory = dir.path()});
  EXPECT_EQ(replaced.status, 0) << replaced.output;
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC"), data);
}

TEST(Unquil, TheOutputDirectoryKeepsItsCaseAndMustExist) {
  ScratchDir dir;
  make_volumes(dir, packable_text(100, 3), {});
  fs::create_directory(dir / "Out");
  RunResult missing = run_unquil({"REPORT.000", "/oNowhere"}, {.directory = dir.path()});
  EXPECT_EQ(missing.status, 3);
  // The lines about the volumes come first and are skipped by starting at "Output"; from there on
  // the message must be all that remains.
  EXPECT_EQ(missing.output.substr(missing.output.find("Output")), ("Output directory not found: Nowhere\n"));
  // The switch letters work in either case, but their values are taken as typed: "Out" and
  // "restored.bin" must appear on disk exactly so.
  RunResult r = run_unquil({"REPORT.000", "/oOut", "/Frestored.bin"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_bytes(dir / "Out" / "restored.bin"), packable_text(100, 3));
}

TEST(Unquil, TestingChecksEverythingAndWritesNothing) {
  ScratchDir dir;
  // Packing is what lets the second run below notice the wrong password, because the unpacker then
  // meets a damaged stream.
  make_volumes(dir, packable_text(4000, 3), {"/S10", "/L", "/P", "/N"});
  const std::set<std::string> before = all_files(dir.path());
  // /T decrypts and unpacks in full, so the password has to be supplied here too.
  RunResult r = run_unquil({"REPORT.000", "/T"}, {.directory = dir.path(), .input = kPassword});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(("\nAll checks passed; nothing written.\n")), std::string::npos) << r.output;
  EXPECT_EQ(all_files(dir.path()), before);
  RunResult wrong = run_unquil({"REPORT.000", "/t"}, {.directory = dir.path(), .input = "wrong!\r"});
  EXPECT_EQ(wrong.status, 4);
  EXPECT_EQ(all_files(dir.path()), before);
}

// ---- command line -----------------------------------------------------------------------------

TEST(Unquil, CommandLine) {
  const std::string usage =
      "Usage: unquil <volume|-> [more volumes] [/t] [/k] [/y] [/o<dir>] [/f<name>|/f-] [/r [/n] [/p] [/l]]\n";
  ScratchDir dir;
  // A readable file without any volume in it, for the case that ends with status 4 and not with
  // the 2 of a file that cannot be opened.
  write_bytes(dir / "EMPTY.TXT", "nothing here\r\n");
  make_volumes(dir, packable_text(100, 3), {});
  fs::create_directory(dir / "out");
  // Starts with "/" as a switch does, so it checks that an absolute path is still taken as a
  // volume.
  const std::string absolute = (dir / "REPORT.000").string();
  const std::string checked = "\nAll checks passed; nothing written.\n";
  // Every usage error has the same shape: the offending parameter as it was typed, sometimes with
  // a reason, and then the usage line.
  auto wrong = [&](const std::string& what) {
    return "Wrong command line parameter: " + what + "\n" + usage;
  };
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // all of it; "help" for the help text
    // Empty in all cases but the one with /F-. There standard output is meant for the restored
    // data, so the message has to go to standard error.
    std::string errors = "";
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{}, 1, usage + "Try 'unquil --help' for more.\n"},
      {{"-h"}, 0, "help"},
      {{"--help"}, 0, "help"},
      {{"/?"}, 0, "help"},
      {{"REPORT.000", "/X", "--help"}, 0, "help"},
      {{"--version"}, 0, "unquil 3.0\n"},
      // Switches are whole arguments.
      {{"REPORT.000", "/X"}, 112, wrong("/X")},
      {{"REPORT.000", "/yes"}, 112, wrong("/yes")},
      {{"REPORT.000", "/Rubbish"}, 112, wrong("/Rubbish")},
      {{"REPORT.000", "/Lzw"}, 112, wrong("/Lzw")},
      {{"REPORT.000", "/Tx"}, 112, wrong("/Tx")},
      {{"REPORT.000", "/"}, 112, wrong("/")},
      {{"REPORT.000", "/T", "/t"}, 112, wrong("/t")},
      {{"REPORT.000", "/O"}, 112, wrong("/O (a directory must follow)")},
      {{"REPORT.000", "/f"}, 112, wrong("/f (a name must follow)")},
      {{"REPORT.000", "/N"}, 112, wrong("/N without /R")},
      {{"/T"}, 112, wrong("no volume named")},
      {{"REPORT.000", "-x"}, 112, wrong("-x")},
      {{"REPORT.000", "--force"}, 112, wrong("--force")},
      {{"-rf"}, 112, wrong("-rf")},
      {{"-", "-"}, 112, wrong("- (standard input named twice)")},
      {{"REPORT.000", "/F-", "/Oout"}, 112, "", wrong("/O with /F-")},
      // Paths, also absolute ones and ones that look like switches.
      {{"NOPE.000"}, 2, "Unable to open: NOPE.000 (No such file or directory)\n"},
      {{"REPORT.000", "/toast/REPORT.000"}, 2, "Unable to open: /toast/REPORT.000 (No such file or directory)\n"},
      {{"--", "-h"}, 2, "Unable to open: -h (No such file or directory)\n"},
      {{"--", "/T"}, 2, "Unable to open: /T (No such file or directory)\n"},
      {{absolute, "/t"}, 0, "Volume 000: " + absolute + " line 1\n" + checked},
      {{"/t", "--", "REPORT.000"}, 0, "Volume 000: REPORT.000 line 1\n" + checked},
      {{"EMPTY.TXT"}, 4, "EMPTY.TXT: no volume found\n\n1 problem found; nothing written.\n"},
      // A value with a "/" comes in the next argument.
      {{"REPORT.000", "/O", (dir / "out").string(), "/Fone.doc"}, 0,
       "Volume 000: REPORT.000 line 1\nTarget file: " + (dir / "out").string() + "/one.doc\n\nDone!\n"},
      {{"/oout", "/F", "two.doc", "REPORT.000"}, 0, "Volume 000: REPORT.000 line 1\nTarget file: out/two.doc\n\nDone!\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // Standard error is captured apart from standard output, so each case can check which of the
    // two a message went to. All cases share one directory, and those that restore a file each use
    // a name of their own, so none meets an existing target.
    RunResult r = run_unquil(c.arguments, {.directory = dir.path(), .capture_errors = true});
    EXPECT_EQ(r.status, c.status);
    // The help text is checked only by its opening usage line and its list of exit statuses, so
    // the wording between them may change freely.
    if (c.output == "help") {
      EXPECT_TRUE(r.output.starts_with(usage)) << r.output;
      EXPECT_NE(r.output.find("Exit status: 0 restored"), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.output, c.output);
    }
    EXPECT_EQ(r.errors, c.errors);
  }
  // Written by the last two cases. The values of /O and /F arrived once in the same argument and
  // once in the next, and both ways must give the same bytes.
  EXPECT_EQ(read_bytes(dir / "out" / "one.doc"), packable_text(100, 3));
  EXPECT_EQ(read_bytes(dir / "out" / "two.doc"), packable_text(100, 3));
}

TEST(Unquil, RawVolumesWithoutRSwitchAreNotTakenForText) {
  ScratchDir dir;
  // quil is told /R here and unquil is not. The tool must not switch to raw reading by itself: it
  // reports that there is no volume, suggests /R and writes nothing.
  make_volumes(dir, packable_text(500, 3), {"/R"});
  RunResult r = run_unquil({"REPORT.000"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, ("REPORT.000: no volume found (its lines look like raw volumes: give /R)\n"
                       "\n1 problem found; nothing written.\n"));
}

}  // namespace
