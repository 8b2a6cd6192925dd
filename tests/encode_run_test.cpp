// End-to-end runs of quil in a scratch directory: exact console text, exit status and volumes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

// An independent model of the volume format for runs without /P and /L.
struct Model {
  // A numbered run writes every line at full width with a number field, and a raw run drops the
  // header and trailer lines.
  bool numbered = false, raw = false;
  unsigned lines_per_volume = 0;  // 0: not split

  static char safe(int value) {
    // The position in this string is the six-bit value: 0 is 'a', 15 is '0', 32 is 'A' and 63 is
    // 'y'.
    static const char alphabet[] = "abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy";
    return alphabet[value & 63];
  }
  static std::string group(const unsigned char* b, int n) {
    std::string out;
    int low = 0;
    for (int i = 0; i < n; ++i) {
      out += safe(b[i] >> 2);
      // Each byte's low two bits enter at the top and push the earlier ones down. After three
      // bytes the first byte's bits are lowest; after one they are still in bits 4 and 5, so 0xFF
      // alone ends as 48. A short group therefore differs from a full one padded with zeros.
      low = (low >> 2) | ((b[i] & 3) << 4);
    }
    out += safe(low);
    return out;
  }

  std::map<std::string, std::string> volumes(const std::string& name, const std::string& base,
                                             const std::string& data) const {
    std::map<std::string, std::string> out;
    const std::size_t per = lines_per_volume * 48;
    // Data that fits one volume exactly is not split and gets no ":S". With two lines a volume,
    // per is 96: 96 bytes stay whole, 97 make two volumes.
    const bool split = per != 0 && per < data.size();
    const std::size_t count = split ? (data.size() + per - 1) / per : 1;
    unsigned char block[48];
    std::fill(block, block + 48, 0x49);
    // Declared outside the volume loop, so numbering goes on from one volume to the next.
    std::uint32_t number = 0;
    for (std::size_t v = 0; v < count; ++v) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(v % 1000));
      std::string text;
      if (!raw) {
        text += "letsgo:" + name + ":" + digits + (split ? ":S" : "");
        // The size is that of the whole input, the same in each volume's header, not the share of
        // this volume.
        if (numbered) text += ":N:" + std::to_string(data.size());
        text += "\r\n";
      }
      const std::size_t begin = split ? v * per : 0;
      // Without a split, per may be 0 or larger than the data, so the end must come from the data
      // itself.
      const std::size_t end = split ? std::min(data.size(), begin + per) : data.size();
      for (std::size_t at = begin; at < end; at += 48) {
        const std::size_t n = std::min<std::size_t>(48, end - at);
        std::copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n), block);
        std::string line;
        // A numbered line always encodes all 48 bytes, 64 characters, which keeps its field at
        // position 64. An unnumbered one stops after its n bytes.
        const std::size_t used = numbered ? 48 : n;
        for (std::size_t g = 0; g < used; g += 3)
          line += group(block + g, static_cast<int>(std::min<std::size_t>(3, used - g)));
        if (numbered) {
          // The order is high, low, middle byte, not plain big-endian: number 2 gives the bytes 0,
          // 2, 0 and the field "aaai".
          const unsigned char field[3] = {static_cast<unsigned char>(number >> 16),
                                          static_cast<unsigned char>(number),
                                          static_cast<unsigned char>(number >> 8)};
          line += group(field, 3);
          number = (number + 1) & 0xFFFFFF;
        }
        text += line + "\r\n";
      }
      if (!raw) text += std::string(":stopnow:") + digits + "\r\n";
      out[base + "." + digits] = text;
    }
    return out;
  }
};

std::string done_output(const std::string& shown, const std::vector<std::string>& targets) {
  std::string out = banner() + "Source file: " + shown;
  // The line break comes before each target, so the source line has none of its own and a run that
  // stops early ends without one.
  for (const std::string& t : targets) out += "\r\nTarget file: " + t;
  return out + "\r\n\r\nDone!\r\n";
}

std::map<std::string, std::string> files_in(const fs::path& dir, const std::string& except) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // An empty `except` matches no entry, so everything in the directory is returned.
    if (name != except) out[name] = read_bytes(entry.path());
  }
  return out;
}

TEST(EncodeRun, WorkedExampleSizes) {
  struct Case {
    std::vector<std::string> switches;
    // 1000 bytes are 20 full lines of 64 + 2 characters and a last one of 40 + 14 + 2, together
    // 1376, the raw size. The header adds 23 and the trailer 14, giving 1413. With /N there are 21
    // lines of 70, and ":N:1000" makes the header 30: 1470 + 30 + 14 = 1514. With /S10 a full
    // volume is 660 + 25 + 14 = 699, as ":S" adds 2 to the header.
    std::map<std::string, std::size_t> sizes;
  } cases[] = {
      {{}, {{"REPORT.000", 1413}}},
      {{"/N"}, {{"REPORT.000", 1514}}},
      {{"/S10"}, {{"REPORT.000", 699}, {"REPORT.001", 699}, {"REPORT.002", 95}}},
      {{"/R"}, {{"REPORT.000", 1376}}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_bytes(dir / "report.doc", random_bytes(1000, 1));
    std::vector<std::string> args = {"report.doc"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    RunResult r = run_quil(args, {.directory = dir.path()});
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::size_t> sizes;
    // Taking everything but the source means a stray extra file fails the comparison too.
    for (const auto& [name, bytes] : files_in(dir.path(), "report.doc")) sizes[name] = bytes.size();
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(EncodeRun, NumberedSplitRunConsoleAndHeaders) {
  ScratchDir dir;
  write_bytes(dir / "report.doc", random_bytes(1000, 2));
  RunResult r = run_quil({"report.doc", "/N", "/S10"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, done_output("REPORT.DOC", {"REPORT.000", "REPORT.001", "REPORT.002"}));
  const std::string first = read_bytes(dir / "REPORT.001");
  // The split mark comes before the number mark, and 1000 is the size of the whole source although
  // this volume holds 480 bytes of it.
  EXPECT_EQ(first.substr(0, first.find('\r')), "letsgo:REPORT.DOC:001:S:N:1000");
}

// Every size around the line and volume boundaries, with every combination of /N, /R and /S,
// against the model.
TEST(EncodeRun, VolumesMatchTheModel) {
  // With /s2 a volume holds 96 bytes, so 95, 96 and 97 lie around the first split; 47 to 50 lie
  // around one line, and 1 to 4 around one group of three.
  const std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 10, 47, 48, 49, 50, 95, 96, 97, 240, 241, 480, 1000};
  for (std::size_t size : sizes) {
    for (int flags = 0; flags < 8; ++flags) {
      // The three low bits of flags choose the switches independently, so the eight values cover
      // every combination.
      Model model;
      model.numbered = flags & 1;
      model.raw = flags & 2;
      model.lines_per_volume = (flags & 4) ? 2 : 0;
      std::vector<std::string> args = {"data.bin"};
      // Small and capital switch letters are mixed here on purpose of coverage: both forms must be
      // accepted.
      if (model.numbered) args.push_back("/n");
      if (model.raw) args.push_back("/R");
      if (model.lines_per_volume) args.push_back("/s2");
      ScratchDir dir;
      // flags is below 8, so size * 8 + flags gives each combination a seed of its own.
      const std::string data = random_bytes(size, static_cast<unsigned>(size * 8 + flags));
      write_bytes(dir / "data.bin", data);
      RunResult r = run_quil(args, {.directory = dir.path()});
      SCOPED_TRACE("size " + std::to_string(size) + " flags " + std::to_string(flags));
      ASSERT_EQ(r.status, 0) << r.output;
      const auto expected = model.volumes("DATA.BIN", "DATA", data);
      EXPECT_EQ(files_in(dir.path(), "data.bin"), expected);
      std::vector<std::string> targets;
      // The map sorts by name, and with three padded digits that is also the order in which
      // volumes are announced. The largest case has 11 volumes, far from where the digits would
      // wrap.
      for (const auto& [name, bytes] : expected) targets.push_back(name);
      EXPECT_EQ(r.output, done_output("DATA.BIN", targets));
    }
  }
}

TEST(EncodeRun, SmallExamplesByHand) {
  ScratchDir dir;
  write_bytes(dir / "abc.txt", "abc");
  ASSERT_EQ(run_quil({"abc.txt"}, {.directory = dir.path()}).status, 0);
  // "abc" is 0x61 0x62 0x63: three tops of 24 give '9' and the low bits 1 + 8 + 48 = 57 give 'Z'.
  EXPECT_EQ(read_bytes(dir / "ABC.000"), "letsgo:ABC.TXT:000\r\n999Z\r\n:stopnow:000\r\n");

  // A numbered line of fewer than 48 bytes carries the initial 'I' bytes after the data.
  ASSERT_EQ(run_quil({"abc.txt", "/N"}, {.directory = dir.path()}).status, 0);
  std::string ii;
  // 0x49 has the top value 18, which is '3', and the low bits 1 + 4 + 16 = 21 give '6'. One group
  // of data and 15 of padding make the 16 groups of a full line; "aaaa" after them is line number
  // 0.
  for (int g = 0; g < 15; ++g) ii += "3336";  // 0x49 0x49 0x49
  EXPECT_EQ(read_bytes(dir / "ABC.000"), "letsgo:ABC.TXT:000:N:3\r\n999Z" + ii + "aaaa\r\n:stopnow:000\r\n");
}

TEST(EncodeRun, EmptyInput) {
  ScratchDir dir;
  write_bytes(dir / "empty", "");
  RunResult r = run_quil({"empty"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, done_output("EMPTY", {"EMPTY.000"}));
  // No data means no body line, yet one volume with header and trailer is still made.
  EXPECT_EQ(read_bytes(dir / "EMPTY.000"), "letsgo:EMPTY:000\r\n:stopnow:000\r\n");
  ASSERT_EQ(run_quil({"empty", "/R"}, {.directory = dir.path()}).status, 0);
  // A raw run has no header or trailer either, so the volume exists but holds no bytes.
  EXPECT_EQ(read_bytes(dir / "EMPTY.000"), "");
  ASSERT_EQ(run_quil({"empty", "/N", "/S5"}, {.directory = dir.path()}).status, 0);
  // Neither switch adds a body line: there is nothing to number, and 0 bytes do not exceed a
  // volume, so ":S" is missing.
  EXPECT_EQ(read_bytes(dir / "EMPTY.000"), "letsgo:EMPTY:000:N:0\r\n:stopnow:000\r\n");
}

TEST(EncodeRun, NamesOfVolumes) {
  struct Case {
    std::string path;    // as typed
    // The console keeps the whole path with its separators as typed, only in capitals.
    std::string shown;   // after "Source file: "
    // Directories are dropped, with "/" and "\" both ending one, and the base name is cut to eight
    // characters: QUARTERLY-REPORT.PDF becomes QUARTERL.PDF.
    std::string header;  // source name in the header
    // The volume lands in the working directory even when the source is in docs, and its number
    // takes the place of the extension.
    std::string volume;
  } cases[] = {
      {"report.doc", "REPORT.DOC", "REPORT.DOC", "REPORT.000"},
      {"./docs/report.doc", "./DOCS/REPORT.DOC", "REPORT.DOC", "REPORT.000"},
      {".\\docs\\report.doc", ".\\DOCS\\REPORT.DOC", "REPORT.DOC", "REPORT.000"},
      {"docs/quarterly-report.pdf", "DOCS/QUARTERLY-REPORT.PDF", "QUARTERL.PDF", "QUARTERL.000"},
      {"readme", "README", "README", "README.000"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir / "docs");
    for (const char* f : {"report.doc", "docs/report.doc", "docs/quarterly-report.pdf", "readme"}) {
      // All four sources hold the same bytes, so one expected body serves each row. "xyz" is 0x78
      // 0x79 0x7A: tops of 30 give "uuu" and the low bits 0 + 4 + 32 = 36 give 'E'.
      write_bytes(dir / f, "xyz");
    }
    RunResult r = run_quil({c.path}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 0) << c.path;
    EXPECT_EQ(r.output, done_output(c.shown, {c.volume}));
    EXPECT_EQ(read_bytes(dir / c.volume), "letsgo:" + c.header + ":000\r\n" + "uuuE\r\n:stopnow:000\r\n");
  }
}

TEST(EncodeRun, CaseInsensitiveOpenRefusesAmbiguousNames) {
  ScratchDir dir;
  // The typed name equals neither of these two, and both match it when case is ignored, so there
  // is no single file to choose. The test needs a file system that tells the two names apart.
  write_bytes(dir / "Data.bin", "a");
  write_bytes(dir / "data.BIN", "b");
  RunResult r = run_quil({"data.bin"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, banner() + "Unable to open: DATA.BIN");
}

TEST(EncodeRun, SplitIntoExactly1000VolumesSucceedsAnd1001Fails) {
  ScratchDir dir;
  // One line a volume makes exactly 1000 volumes, .000 to .999, the most that three digits can
  // number.
  write_bytes(dir / "big", random_bytes(48 * 1000, 3));
  RunResult r = run_quil({"big", "/S1"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with("\r\nTarget file: BIG.999\r\n\r\nDone!\r\n"));
  EXPECT_TRUE(fs::exists(dir / "BIG.999"));

  // More than 1000 volumes are refused before the first; the volumes of the run before stay.
  const std::string last = read_bytes(dir / "BIG.999");
  // One byte more needs a volume 1001. The new seed changes the data, so a rewritten BIG.999 would
  // differ from the saved copy.
  write_bytes(dir / "big", random_bytes(48 * 1000 + 1, 4));
  r = run_quil({"big", "/S1"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 111);
  // The source line is shown but no target line: the count is checked before any volume is
  // announced.
  EXPECT_EQ(r.output, banner() + "Source file: BIG\r\n\r\nFatal error: max volume number exceeded!");
  EXPECT_EQ(read_bytes(dir / "BIG.999"), last);
  EXPECT_EQ(files_in(dir.path(), "big").size(), 1000u);
}

// Every failure row of the encoding run, in the order the checks are made.
TEST(EncodeRun, FailureRows) {
  // Seven arguments are one too many whatever they say: "/X" is also a wrong switch, but the count
  // is reported first. The row builds its vector from this array as a pointer range.
  const std::string seven_args[] = {"A", "/N", "/R", "/L", "/S1", "/P", "/X"};
  // 60 + 4 = 64 characters is the longest name accepted here, and one more gives status 254. The
  // 120-character name shows that the dump is cut to 99.
  std::string name64(60, 'x');
  name64 += ".txt";
  const std::string name65 = "y" + name64;
  std::string upper64 = name64, upper65 = name65;
  for (char& c : upper64) c = static_cast<char>(std::toupper(c));
  for (char& c : upper65) c = static_cast<char>(std::toupper(c));
  std::string name120(116, 'z');
  name120 += ".txt";

  // Switches are judged before the file is opened, so a missing file with "/x" gives 112 and with
  // "/S0" gives 236, not 2. An argument standing alone is taken as the file name even if it looks
  // like a switch, as "/N" does.
  struct Case {
    // The largest /S value is set by 32-bit lengths: 89478485 lines of 48 bytes are 4294967280,
    // and one more is 4294967328, past 2^32. 4294967297 would wrap to 1 in 32 bits, so it must be
    // refused, not reduced. Ten digits are accepted and eleven refused, even when both mean 10.
    std::vector<std::string> args;
    int status;
    // Control characters are shown as "?", so a newline or escape in an argument cannot reach the
    // terminal.
    std::string after_banner;  // with "%0" standing for the program path, upper-cased
  } cases[] = {
      {{seven_args, seven_args + 7}, 240, "Too many parameters at the command prompt!"},
      {{"file", "/x"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 FILE /X"},
      {{"file", "/"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 FILE /"},
      {{"file", "-n"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 FILE -N"},
      {{"file", "other", "/n"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 FILE OTHER /N"},
      {{"/n", "/p"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 /N /P"},
      {{"file", "/n", "/N"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 FILE /N /N"},
      {{"file", "/s10", "/s20", "/q"},
       112,
       "\r\nWrong command line parameter! \r\n\r\nDump: %0 FILE /S10 /S20 /Q"},
      {{"missing", "/x"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 MISSING /X"},
      {{"file", "/S"}, 236, "Incorrect switch or splitting ratio: /S"},
      {{"file", "/S0"}, 236, "Incorrect switch or splitting ratio: /S0"},
      {{"file", "/sk"}, 236, "Incorrect switch or splitting ratio: /SK"},
      {{"file", "/S-0"}, 236, "Incorrect switch or splitting ratio: /S-0"},
      {{"file", "/S-5"}, 236, "Incorrect switch or splitting ratio: /S-5"},
      {{"file", "/S89478486"}, 236, "Incorrect switch or splitting ratio: /S89478486"},
      {{"file", "/S5592406K"}, 236, "Incorrect switch or splitting ratio: /S5592406K"},
      {{"file", "/S1234567890123456789012345"},
       236,
       "Incorrect switch or splitting ratio: /S1234567890123456789"},
      // Only digits and an optional K: no value is read from a text that is something else.
      {{"file", "/S4294967297"}, 236, "Incorrect switch or splitting ratio: /S4294967297"},
      {{"file", "/S10abc"}, 236, "Incorrect switch or splitting ratio: /S10ABC"},
      {{"file", "/S1.5K"}, 236, "Incorrect switch or splitting ratio: /S1.5K"},
      {{"file", "/S+5"}, 236, "Incorrect switch or splitting ratio: /S+5"},
      {{"file", "/S 5"}, 236, "Incorrect switch or splitting ratio: /S 5"},
      {{"file", "/S5K5"}, 236, "Incorrect switch or splitting ratio: /S5K5"},
      {{"file", "/S00000000010"}, 236, "Incorrect switch or splitting ratio: /S00000000010"},
      {{"file", "/S\x1b[2J"}, 236, "Incorrect switch or splitting ratio: /S?[2J"},
      // A further "/" makes an argument a path, never a switch.
      {{"file", "/n/"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 FILE /N/"},
      {{"/abs/missing", "/n"}, 2, "Unable to open: /ABS/MISSING"},
      {{"fi\nle", "/x"}, 112, "\r\nWrong command line parameter! \r\n\r\nDump: %0 FI?LE /X"},
      {{"missing", "/S0", "/N"}, 236, "Incorrect switch or splitting ratio: /S0"},
      {{name65}, 254, "Filename too long!\r\n\r\nDump: " + upper65},
      {{name120}, 254, "Filename too long!\r\n\r\nDump: " + std::string(99, 'Z')},
      {{"missing.txt"}, 2, "Unable to open: MISSING.TXT"},
      {{"/N"}, 2, "Unable to open: /N"},
      {{"/S10"}, 2, "Unable to open: /S10"},
      {{"docs"}, 2, "Unable to open: DOCS"},
      {{name64}, 0, ""},
      {{"file", "/S89478485"}, 0, ""},
      {{"file", "/S5592405k"}, 0, ""},
      {{"file", "/S0000000010"}, 0, ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_bytes(dir / "file", "123");
    // The 64-character source must exist, because its row expects success.
    write_bytes(dir / name64, "123");
    fs::create_directory(dir / "docs");
    RunResult r = run_quil(c.args, {.directory = dir.path()});
    // The dump begins with the program's own path, in capitals like the arguments after it.
    std::string program = QUIL_BIN;
    for (char& ch : program) ch = static_cast<char>(std::toupper(ch));
    std::string expected = c.after_banner;
    if (auto at = expected.find("%0"); at != std::string::npos) expected.replace(at, 2, program);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(r.status, c.status);
    // Rows that succeed write volumes, so only their status is compared.
    if (c.status != 0) {
      EXPECT_EQ(r.output, banner() + expected);
      // The three entries are the two source files and the docs directory.
      EXPECT_EQ(files_in(dir.path(), "").size(), 3u);  // nothing written
    }
  }
}

TEST(EncodeRun, TargetFailures) {
  {  // the volume would take the source's own name
    ScratchDir dir;
    write_bytes(dir / "report.000", "abc");
    // The volume would be REPORT.000, a different name on a case-sensitive file system, yet the
    // run is refused: case is ignored when the names are compared.
    RunResult r = run_quil({"report.000"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.output, banner() +
                            "Source file: REPORT.000\r\nTarget file: REPORT.000"
                            "\r\n\r\nFatal error: source and target must NOT be the same!\r\n");
    EXPECT_EQ(read_bytes(dir / "report.000"), "abc");
  }
  {  // only the file-name parts are compared
    ScratchDir dir;
    fs::create_directory(dir / "other");
    write_bytes(dir / "other/report.000", "abc");
    RunResult r = run_quil({"other\\report.000"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 253);
    // The source is in another directory and would not be overwritten, but the run must still stop
    // without creating the volume.
    EXPECT_FALSE(fs::exists(dir / "REPORT.000"));
  }
  {  // REPORT.001 split: the second volume is refused, and the first goes with the run
    ScratchDir dir;
    write_bytes(dir / "report.001", random_bytes(100, 4));
    // 100 bytes at 48 a volume need three volumes, so the clash comes at the second, after
    // REPORT.000 has been announced.
    RunResult r = run_quil({"report.001", "/S1"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.output, banner() +
                            "Source file: REPORT.001\r\nTarget file: REPORT.000\r\nTarget file: REPORT.001"
                            "\r\n\r\nFatal error: source and target must NOT be the same!\r\n");
    EXPECT_EQ(files_in(dir.path(), "report.001").size(), 0u);
  }
  {  // a volume that cannot be created: no volume of the run is left
    ScratchDir dir;
    write_bytes(dir / "report.doc", random_bytes(100, 5));
    // A directory cannot be replaced by a volume, which makes the second of three fail.
    fs::create_directory(dir / "REPORT.001");
    RunResult r = run_quil({"report.doc", "/S1"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, banner() +
                            "Source file: REPORT.DOC\r\nTarget file: REPORT.000\r\nTarget file: REPORT.001"
                            "\r\n\r\nUnable to create target file: REPORT.001");
    EXPECT_FALSE(fs::exists(dir / "REPORT.000"));
    // What remains is the source and the directory in the way, with no temporary file beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
  {  // an existing volume is replaced without a question
    ScratchDir dir;
    write_bytes(dir / "abc.txt", "abc");
    // The old content is far longer than the new 40 bytes, so a volume written over it without
    // being cut would show a tail of 'q'.
    write_bytes(dir / "ABC.000", std::string(5000, 'q'));
    EXPECT_EQ(run_quil({"abc.txt"}, {.directory = dir.path()}).status, 0);
    EXPECT_EQ(read_bytes(dir / "ABC.000"), "letsgo:ABC.TXT:000\r\n999Z\r\n:stopnow:000\r\n");
  }
}

TEST(EncodeRun, LineNumbersRunOnAcrossVolumes) {
  ScratchDir dir;
  write_bytes(dir / "n.bin", random_bytes(48 * 5, 6));
  ASSERT_EQ(run_quil({"n.bin", "/N", "/S2"}, {.directory = dir.path()}).status, 0);
  const std::string second = read_bytes(dir / "N.001");
  // The first body line of N.001 is line 2.
  EXPECT_EQ(second.substr(second.find("\r\n") + 2 + 64, 4), "aaai");
}

}  // namespace
}  // namespace quil::test
