// The restore tool's library without I/O: header lines, line splitting, finding volumes in
// text, run checks, decoding and output names.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "unquil/restore.h"

using namespace quil;
using namespace quil::unquil;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ParseHeader, ReadsNameNumberAndFlags) {
  struct Case {
    std::string line;
    bool valid;
    std::string name;
    int number;
    std::string flags;  // describe() without the name
  };
  const std::vector<Case> cases = {
      {"letsgo:REPORT.DOC:000", true, "REPORT.DOC", 0, ""},
      {"letsgo:REPORT.DOC:002:S:P:L:N:612", true, "REPORT.DOC", 2, ":S:P:L:N:612"},
      {"letsgo:REPORT.DOC:000:L:N:303", true, "REPORT.DOC", 0, ":L:N:303"},  // a size of 3 digits
      {"letsgo:A:README.TXT:000", true, "A:README.TXT", 0, ""},
      {"letsgo:A:123:000:N:456", true, "A:123", 0, ":N:456"},
      {"letsgo:README:999:S", true, "README", 999, ":S"},
      {"letsgo:X:000:N:0", true, "X", 0, ":N:0"},
      {"letsgo:X:000:N:4294967295", true, "X", 0, ":N:4294967295"},
      {"letsgo:X:000:N:4294967296", false, "", 0, ""},
      {"letsgo:X:000:L:S", false, "", 0, ""},  // flags out of order
      {"letsgo:X:000:N", false, "", 0, ""},
      {"letsgo:X:000:Q", false, "", 0, ""},
      {"letsgo:X:00", false, "", 0, ""},
      {"letsgo::000", false, "", 0, ""},
      {"letsgo:000", false, "", 0, ""},
      {"LETSGO:X:000", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<HeaderLine> header = parse_header(c.line);
    ASSERT_EQ(header.has_value(), c.valid);
    if (!header) continue;
    EXPECT_EQ(header->identity.source_name, c.name);
    EXPECT_EQ(header->number, c.number);
    EXPECT_EQ(header->identity.describe(), c.name + c.flags);
  }
}

TEST(ParseTrailer, TakesOnlyTheExactForm) {
  EXPECT_EQ(parse_trailer(":stopnow:000"), 0);
  EXPECT_EQ(parse_trailer(":stopnow:417"), 417);
  EXPECT_EQ(parse_trailer(":stopnow:01"), std::nullopt);
  EXPECT_EQ(parse_trailer(":stopnow:0001"), std::nullopt);
  EXPECT_EQ(parse_trailer(":stopnow 000"), std::nullopt);
  EXPECT_EQ(parse_trailer(":stopnow:00x"), std::nullopt);
}

struct Seen {
  std::string text;
  std::uint64_t length, number, offset;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> split(const std::vector<std::string_view>& pieces) {
  std::vector<Seen> seen;
  LineSplitter splitter;
  const LineSplitter::OnLine on_line = [&](const Line& line) {
    seen.push_back({std::string(line.text), line.length, line.number, line.offset});
    return true;
  };
  for (std::string_view piece : pieces) splitter.feed(bytes_of(piece), on_line);
  splitter.finish(on_line);
  return seen;
}

TEST(LineSplitter, TakesEveryLineEndAndTrimsTrailingBlanksWherePiecesEnd) {
  const std::string text = "ab\r\ncd \t\nef\rgh\r\r\n\nij";
  const std::vector<Seen> expected = {{"ab", 2, 1, 0},  {"cd", 2, 2, 4}, {"ef", 2, 3, 9}, {"gh", 2, 4, 12},
                                      {"", 0, 5, 15}, {"", 0, 6, 17}, {"ij", 2, 7, 18}};
  EXPECT_EQ(split({text}), expected);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string_view whole = text;
    EXPECT_EQ(split({whole.substr(0, cut), whole.substr(cut)}), expected);
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(std::string_view(text).substr(i, 1));
  EXPECT_EQ(split(bytes), expected);
}

TEST(LineSplitter, KeepsOnlyTheStartOfAnOverlongLine) {
  const std::string text = std::string(5000, 'x') + "   \nshort";
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{4999}, std::size_t{5001}}) {
    const std::vector<Seen> seen = split({std::string_view(text).substr(0, cut), std::string_view(text).substr(cut)});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].length, 5000u);
    EXPECT_EQ(seen[0].text, std::string(LineSplitter::kMaxKeptLine, 'x'));
    EXPECT_EQ(seen[1].text, "short");
  }
}

TEST(LineSplitter, StopsWhenAskedTo) {
  LineSplitter splitter;
  int count = 0;
  splitter.feed(bytes_of("a\nb\nc\n"), [&](const Line&) { return ++count < 2; });
  EXPECT_TRUE(splitter.stopped());
  EXPECT_EQ(count, 2);
}

// A line of the safe alphabet of the given length.
std::string body(std::size_t length, char c = 'a') { return std::string(length, c); }

TEST(VolumeScanner, FindsVolumesInsideOtherText) {
  const std::string text = "Subject: parts\n\nletsgo:R.DOC:001:S\n" + body(64) + "\n\n" + body(64) + "  \n" +
                           ":stopnow:001\nsignature\nletsgo:R.DOC:000:S\n" + body(64) + "\n:stopnow:000\n";
  const ScanResult result = scan_text(bytes_of(text), "MAIL", {});
  EXPECT_TRUE(result.problems.empty()) << format_problem(result.problems.kept.front());
  ASSERT_EQ(result.volumes.size(), 2u);
  EXPECT_EQ(result.volumes[0].number, 1);
  EXPECT_EQ(result.volumes[0].header_line, 3u);
  EXPECT_EQ(result.volumes[0].start_offset, 16u);
  EXPECT_EQ(result.volumes[0].line_count, 2u);
  EXPECT_EQ(result.volumes[1].number, 0);
  EXPECT_EQ(result.volumes[1].line_count, 1u);
}

TEST(VolumeScanner, NamesEveryProblemWithItsLine) {
  const std::string text = "letsgo:R.DOC:000\n" + body(63) + "\n" + body(61) + "\n" + body(30) + "-" + body(33) +
                           "\n" + body(10) + "\nletsgo:R.DOC:001\n:stopnow:000\n:stopnow:005\n";
  const ScanResult result = scan_text(bytes_of(text), "F", {});
  std::vector<std::string> problems;
  for (const Problem& p : result.problems.kept) problems.push_back(format_problem(p));
  const std::vector<std::string> expected = {
      "F line 2: short line of 63 characters before the end of the volume",
      "F line 3: line of 61 characters, expected 64",
      "F line 4: character '-' in column 31 is not one of the 64 of the alphabet",
      "F line 1: volume 000 has no trailer line (the next header is at line 6)",
      "F line 7: trailer of volume 000 ends volume 001",
      "F line 8: trailer of volume 005 without a header line",
  };
  EXPECT_EQ(problems, expected);
  ASSERT_EQ(result.volumes.size(), 2u);
  EXPECT_EQ(result.volumes[0].short_line, 5u);  // the last one may be the run's end
}

TEST(VolumeScanner, TakesExactlyTheSixtyFourCharactersOfTheAlphabet) {
  for (int c = 0; c < 256; ++c) {
    if (c == '\r' || c == '\n') continue;
    SCOPED_TRACE(c);
    std::string line = body(64);
    line[9] = static_cast<char>(c);
    const std::string text = "letsgo:R.DOC:000\n" + line + "\n:stopnow:000\n";
    const ScanResult result = scan_text(bytes_of(text), "F", {});
    EXPECT_EQ(result.problems.empty(), from_safe_char(static_cast<std::uint8_t>(c)) != 0);
  }
}

TEST(VolumeScanner, TakesARawFileAsOneVolume) {
  ScanSettings settings;
  settings.raw = true;
  settings.raw_identity.numbered = true;
  settings.raw_number = 7;
  const std::string text = body(68) + "\r\n" + body(68) + "\r\n";
  const ScanResult result = scan_text(bytes_of(text), "R.007", settings);
  EXPECT_TRUE(result.problems.empty());
  ASSERT_EQ(result.volumes.size(), 1u);
  EXPECT_EQ(result.volumes[0].number, 7);
  EXPECT_EQ(result.volumes[0].line_count, 2u);
}

ScannedVolume volume(int number, std::uint32_t lines, const std::string& flags = ":S",
                     std::uint64_t short_line = 0) {
  ScannedVolume v;
  v.number = number;
  v.identity = parse_header("letsgo:R.DOC:000" + flags)->identity;
  v.header_line = 1;
  v.line_count = lines;
  v.short_line = short_line;
  v.short_length = short_line ? 10 : 0;
  v.fingerprint = number;
  return v;
}

std::vector<std::string> problems_of(const RunCheck& check) {
  std::vector<std::string> problems;
  for (const Problem& p : check.problems.kept) problems.push_back(format_problem(p));
  return problems;
}

TEST(CheckRun, TellsMissingVolumesWhereTheFormatAllows) {
  const std::vector<std::string> names = {"F"};
  const auto name = [](int n) { return "R." + std::to_string(n); };
  struct Case {
    std::string label;
    std::vector<ScannedVolume> volumes;
    std::vector<int> missing;
    int next_candidate;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"whole, last short", {volume(1, 3, ":S", 9), volume(0, 5)}, {}, -1, {}},
      {"last has fewer lines", {volume(0, 5), volume(1, 2)}, {}, -1, {}},
      {"last full: cannot tell", {volume(0, 5), volume(1, 5)}, {}, 2, {}},
      {"split, only the first", {volume(0, 5)}, {1}, -1, {"R.1: missing (volume 000 found)"}},
      {"gap", {volume(0, 5), volume(2, 1)}, {1}, -1, {"R.1: missing (volumes 000 and 002 found)"}},
      {"numbered: last missing", {volume(0, 5, ":S:N:600"), volume(1, 5, ":S:N:600")}, {2}, -1,
       {"R.2: missing (volumes 000 to 001 found)"}},
      {"numbered: size disagrees", {volume(0, 5, ":S:N:600"), volume(1, 5, ":S:N:600"), volume(2, 2, ":S:N:600")},
       {}, -1, {"F line 1: volume 002 has 2 body lines, but the size 600 needs 3"}},
      {"numbered, not split", {volume(0, 13, ":N:600")}, {}, -1, {}},
      {"numbered, not split, a line short", {volume(0, 12, ":N:600")}, {}, -1,
       {"F line 1: volume 000 has 12 body lines, but the size 600 needs 13"}},
      {"not split, a second volume", {volume(0, 3, ""), volume(1, 3, "")}, {}, -1,
       {"F line 1: volume 001 lies beyond the run's last volume 000"}},
      {"short line in a middle volume", {volume(0, 5), volume(1, 5, ":S", 4), volume(2, 1)}, {}, -1,
       {"F line 4: short line of 10 characters in volume 001, which is not the last"}},
      {"middle volume short of lines", {volume(0, 5), volume(1, 4), volume(2, 5), volume(3, 1)}, {}, -1,
       {"F line 1: volume 001 has 4 body lines, expected 5"}},
      {"another run", {volume(0, 5), volume(1, 1, ":S:P")}, {1}, -1,
       {"F line 1: volume 001 of another run (R.DOC:S:P, while this run is R.DOC:S)",
        "R.1: missing (volume 000 found)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunCheck check = check_run(c.volumes, names, false, name);
    EXPECT_EQ(check.missing, c.missing);
    EXPECT_EQ(check.next_candidate, c.next_candidate);
    EXPECT_EQ(problems_of(check), c.problems);
  }
}

TEST(CheckRun, DropsAnIdenticalSecondCopyAndReportsADifferentOne) {
  const std::vector<std::string> names = {"A", "B"};
  const auto name = [](int n) { return std::to_string(n); };
  ScannedVolume again = volume(1, 2);
  again.file = 1;
  EXPECT_TRUE(check_run({volume(0, 5), volume(1, 2), again}, names, false, name).problems.empty());
  again.fingerprint = 99;
  EXPECT_EQ(problems_of(check_run({volume(0, 5), volume(1, 2), again}, names, false, name)),
            std::vector<std::string>{"B line 1: volume 001 again, differing from the one in A line 1"});
}

TEST(DescribeNumbers, JoinsRanges) {
  EXPECT_EQ(describe_numbers({0}), "000");
  EXPECT_EQ(describe_numbers({0, 1, 3}), "000 to 001 and 003");
  EXPECT_EQ(describe_numbers({0, 2, 3, 4, 7, 9}), "000, 002 to 004, 007 and 009");
}

TEST(SafeFileName, KeepsOnlyAPlainFileName) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"REPORT.DOC", "REPORT.DOC"}, {"../../etc/passwd", "passwd"}, {"/tmp/x", "x"}, {"C:\\X", "X"},
      {"A:README.TXT", "README.TXT"}, {"..", std::nullopt}, {".", std::nullopt}, {"", std::nullopt},
      {"DIR/", std::nullopt}, {"X/..", std::nullopt}, {"A\tB", std::nullopt}, {"A\x7f", std::nullopt},
      {"...", "..."},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(safe_file_name(name), expected);
  }
}

// Encodes bytes as quil's volume writer does (full blocks, then the short one), for the decoder.
std::vector<std::string> encode_lines(const std::string& data, bool numbered, const char* password) {
  CodecState codec;
  codec.numbering_on = numbered ? 1 : 0;
  if (password) {
    codec.crypt_on = 1;
    set_password(codec, password);
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < data.size(); at += kBlockBytes) {
    const std::size_t n = std::min<std::size_t>(kBlockBytes, data.size() - at);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, codec.raw_block.begin());
    codec.block_count = n == kBlockBytes ? 100 : static_cast<std::uint16_t>(n);
    if (numbered && n < kBlockBytes) codec.block_count = kBlockBytes;
    encode_block(codec);
    const std::size_t width = numbered ? kNumberedLineChars : n == kBlockBytes ? kLineChars : codec.block_count;
    to_safe_alphabet(codec.text_line.data(), static_cast<std::uint16_t>(width));
    lines.emplace_back(reinterpret_cast<const char*>(codec.text_line.data()), width);
  }
  return lines;
}

TEST(RunDecoder, DecodesDeciphersAndTrimsToTheSize) {
  const std::string data = "The numbered last block carries leftovers of the block before it.";
  for (bool numbered : {false, true}) {
    for (const char* password : {static_cast<const char*>(nullptr), "secret"}) {
      SCOPED_TRACE(std::to_string(numbered) + (password ? " with password" : ""));
      ProblemList problems;
      std::string out;
      DecodeSettings settings;
      settings.numbered = numbered;
      settings.crypt = password != nullptr;
      if (numbered) settings.size = data.size();
      RunDecoder decoder(settings, problems, [&](std::span<const std::uint8_t> bytes) {
        out.append(bytes.begin(), bytes.end());
        return true;
      });
      if (password) decoder.set_password(password);
      const std::vector<std::string> lines = encode_lines(data, numbered, password);
      decoder.begin_volume(false);
      for (std::size_t i = 0; i < lines.size(); ++i) decoder.line(lines[i], "F", i + 2, i + 1 == lines.size());
      decoder.finish("F", lines.size() + 1);
      EXPECT_TRUE(problems.empty());
      EXPECT_EQ(out, data);
    }
  }
}

TEST(RunDecoder, ReportsEachLineNumberBreakOnce) {
  const std::vector<std::string> lines = encode_lines(std::string(48 * 8, 'x'), true, nullptr);
  struct Case {
    std::string label;
    std::vector<int> order;  // which encoded lines, in which order
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2, 3, 4, 5}, {}},
      {"dropped", {0, 1, 3, 4, 5}, {"F line 3: line number 3, expected 2"}},
      {"swapped", {0, 2, 1, 3, 4}, {"F line 2: line number 2, expected 1", "F line 3: line number 1, expected 2"}},
      {"doubled", {0, 1, 1, 2, 3}, {"F line 3: line number 1, expected 2"}},
      {"not from 0", {1, 2, 3}, {"F line 1: line number 1, expected 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProblemList problems;
    DecodeSettings settings;
    settings.numbered = true;
    settings.decode = false;
    RunDecoder decoder(settings, problems, [](std::span<const std::uint8_t>) { return true; });
    for (std::size_t i = 0; i < c.order.size(); ++i) decoder.line(lines[c.order[i]], "F", i + 1, false);
    std::vector<std::string> seen;
    for (const Problem& p : problems.kept) seen.push_back(format_problem(p));
    EXPECT_EQ(seen, c.problems);
  }
}

}  // namespace
