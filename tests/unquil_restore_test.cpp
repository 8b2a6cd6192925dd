// The restore tool's library without I/O: header lines, line splitting, finding volumes in
// text, run checks, decoding and output names.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "restore/body_line.h"
#include "restore/file_names.h"
#include "restore/header.h"
#include "restore/line_splitter.h"
#include "restore/run_check.h"
#include "restore/run_decoder.h"
#include "restore/scanner.h"
#include "tests/support/decoder_forms.h"
#include "tests/support/run.h"

using quil::test::bytes_of;
using quil::test::with_each_decoder_form;
using namespace quil;
using namespace quil::unquil;

namespace {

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
  const std::vector<Seen> expected = {{"ab", 2, 1, 0}, {"cd", 2, 2, 4}, {"ef", 2, 3, 9}, {"gh", 2, 4, 12},
                                      {"", 0, 5, 15},  {"", 0, 6, 17},  {"ij", 2, 7, 18}};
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
    const std::vector<Seen> seen =
        split({std::string_view(text).substr(0, cut), std::string_view(text).substr(cut)});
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

// ---- whole lines taken where they lie ----

// `length` characters that go through the whole safe alphabet, from `from` on.
std::string alphabet_line(std::size_t length, std::size_t from = 0) {
  static const std::string safe = "abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy";
  std::string line;
  for (std::size_t i = 0; i < length; ++i) line += safe[(from + i * 5) % 64];
  return line;
}

// How a test takes the batches of whole lines: line by line as the splitter hands them out by
// itself, all of a batch at once, only its first line each time, or none of them.
enum class Batches { line_by_line, whole, first_only, none };

// The lines of `text` fed in pieces that end at `cuts`, with lines of `width` expected; each line
// taken as `alphabet` must be one, and each batch must be what it says.
std::vector<Seen> split_at(std::string_view text, std::size_t width, const std::vector<std::size_t>& cuts,
                           Batches batches = Batches::whole) {
  std::vector<Seen> seen;
  LineSplitter splitter;
  splitter.expect_width(width);
  auto on_line = [&](const Line& line) {
    if (line.alphabet) {
      EXPECT_EQ(line.length, width);
      EXPECT_TRUE(all_safe_chars(bytes_of(line.text))) << line.text;
    }
    seen.push_back({std::string(line.text), line.length, line.number, line.offset});
    return true;
  };
  auto on_batch = [&](const LineBatch& batch) {
    EXPECT_GT(batch.count, 0u);
    EXPECT_EQ(batch.width, width);
    const std::string_view end(reinterpret_cast<const char*>(batch.text) + width, batch.stride - width);
    EXPECT_TRUE(end == "\r\n" || end == "\n" || end == "\r") << testing::PrintToString(std::string(end));
    const std::size_t take = batches == Batches::first_only ? 1 : batches == Batches::none ? 0 : batch.count;
    for (std::size_t k = 0; k < take; ++k) {
      EXPECT_EQ(
          std::string_view(reinterpret_cast<const char*>(batch.text) + k * batch.stride + width, end.size()),
          end);
      on_line(batch.line(k));
    }
    return BatchTaken{take, true};
  };
  std::size_t at = 0;
  auto feed = [&](std::string_view piece) {
    if (batches == Batches::line_by_line) {
      splitter.feed(bytes_of(piece), on_line);
    } else {
      splitter.feed(bytes_of(piece), on_line, on_batch);
    }
  };
  for (std::size_t cut : cuts) {
    feed(text.substr(at, cut - at));
    at = cut;
  }
  feed(text.substr(at));
  splitter.finish(on_line);
  return seen;
}

TEST(LineSplitter, WholeLinesOfTheExpectedWidthSplitAsAnyOther) {
  const std::string l64 = alphabet_line(64), m64 = alphabet_line(64, 7), l68 = alphabet_line(68, 3);
  struct Case {
    std::string label, text;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"CR LF", l64 + "\r\n" + m64 + "\r\n" + l64 + "\r\n"},
      {"LF", l64 + "\n" + m64 + "\n" + l64 + "\n"},
      {"CR", l64 + "\r" + m64 + "\r" + l64 + "\r"},
      {"a lone CR, then CR LF", l64 + "\r" + m64 + "\r\n" + l64 + "\r" + m64 + "\r" + l64 + "\r\n\r" + m64 + "\n"},
      {"mixed ends, blank lines between", l64 + "\r\n" + m64 + "\n" + l64 + "\r" + m64 + "\r\r\n\n" + l64 + "\n\r\n"},
      {"short and long lines", l64 + "\r\n" + alphabet_line(10) + "\r\n" + alphabet_line(63) + "\r\n" +
                                   alphabet_line(65) + "\r\n" + alphabet_line(67) + "\n" + m64 + "\r\n"},
      {"trailing blanks", l64 + "  \r\n" + m64 + "\t\n" + l64 + " \r" + alphabet_line(63) + " \r\n" +
                              alphabet_line(62) + " \t\n" + m64 + "\r\n"},
      {"damage at the line end", alphabet_line(63) + "-\r\n" + alphabet_line(63) + "\\\n" + l64 + "-\r\n" +
                                     l64 + ":\n" + alphabet_line(63) + "\x80\r" + m64 + "\n"},
      {"a line end inside", alphabet_line(30) + "\r" + alphabet_line(33) + "\n" + alphabet_line(63) + "\n" +
                                alphabet_line(20) + "\n" + alphabet_line(43) + "\r\n" + l64 + "\r\n"},
      {"bytes outside the alphabet", alphabet_line(20) + std::string(1, '\0') + alphabet_line(43) + "\n" +
                                         alphabet_line(20) + "\xff" + alphabet_line(43) + "\n" +
                                         alphabet_line(20) + " " + alphabet_line(43) + "\n" + l64 + "\n"},
      {"header and trailer", "letsgo:R.DOC:000\r\n" + l64 + "\r\n" + m64 + "\r\n:stopnow:000\r\n"},
      {"numbered lines", l68 + "\r\n" + l68 + "\n" + l64 + "\r\n" + l68 + "\r" + l68 + "\r\n"},
      {"no line end at the end", l64 + "\r\n" + m64},
      {"only a line end after a whole line", l64 + "\r"},
  };
  // clang-format on
  with_each_decoder_form([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      const std::vector<Seen> expected = split_at(c.text, 0, {});
      for (std::size_t width : {kLineChars, kNumberedLineChars}) {
        for (Batches batches : {Batches::line_by_line, Batches::whole, Batches::first_only, Batches::none}) {
          SCOPED_TRACE(testing::Message() << "width " << width << " batches " << static_cast<int>(batches));
          EXPECT_EQ(split_at(c.text, width, {}, batches), expected);
          for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            EXPECT_EQ(split_at(c.text, width, {cut}, batches), expected) << "cut at " << cut;
          }
          for (std::size_t piece = 1; piece <= 70; ++piece) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = piece; at < c.text.size(); at += piece) cuts.push_back(at);
            EXPECT_EQ(split_at(c.text, width, cuts, batches), expected) << "pieces of " << piece;
          }
          if (HasFailure()) return;
        }
      }
    }
  });
}

TEST(LineSplitter, StopsAtAWholeLineWhenAskedTo) {
  std::string text;
  for (int i = 0; i < 6; ++i) text += alphabet_line(64, i) + "\r\n";
  text += "letsgo:R.DOC:000\r\n";
  for (int stop_after = 1; stop_after <= 6; ++stop_after) {
    LineSplitter splitter;
    splitter.expect_width(kLineChars);
    int count = 0;
    splitter.feed(bytes_of(text), [&](const Line& line) {
      EXPECT_TRUE(line.alphabet);
      return ++count < stop_after;
    });
    EXPECT_TRUE(splitter.stopped());
    EXPECT_EQ(count, stop_after);
  }
  // A batch's callback stops after the lines it took, the batch's last one included.
  for (std::size_t take : {0, 1, 5, 6}) {
    LineSplitter splitter;
    splitter.expect_width(kLineChars);
    std::size_t batches = 0, lines = 0;
    auto on_line = [&](const Line&) { return ++lines, true; };
    splitter.feed(bytes_of(text), on_line, [&](const LineBatch& batch) {
      ++batches;
      EXPECT_EQ(batch.count, 6u);
      return BatchTaken{take, false};
    });
    splitter.finish(on_line);
    EXPECT_TRUE(splitter.stopped());
    EXPECT_EQ(batches, 1u);
    EXPECT_EQ(lines, 0u);
  }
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
  const std::string text = "letsgo:R.DOC:000\n" + body(63) + "\n" + body(61) + "\n" + body(30) + "-" +
                           body(33) + "\n" + body(10) + "\nletsgo:R.DOC:001\n:stopnow:000\n:stopnow:005\n";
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

// Everything the scanner found, as text, to compare whole.
std::vector<std::string> describe_scan(const VolumeScanner& scanner) {
  std::vector<std::string> seen;
  for (const ScannedVolume& v : scanner.volumes) {
    seen.push_back(testing::PrintToString(std::vector<std::uint64_t>{
                       static_cast<std::uint64_t>(v.number), v.header_line, v.start_offset, v.first_body_line,
                       v.last_body_line, v.line_count, v.short_line, v.short_length, v.fingerprint}) +
                   " " + v.identity.describe());
  }
  for (const Problem& p : scanner.problems.kept) seen.push_back(format_problem(p));
  seen.push_back("stray " + std::to_string(scanner.stray_body_lines));
  return seen;
}

std::vector<std::string> scan_in_pieces(std::string_view text, const ScanSettings& settings, std::size_t cut,
                                        std::size_t piece) {
  VolumeScanner scanner{"MAIL", 0, settings};
  scanner.feed(bytes_of(text.substr(0, cut)));
  for (std::size_t at = cut; at < text.size(); at += piece) scanner.feed(bytes_of(text.substr(at, piece)));
  scanner.finish();
  return describe_scan(scanner);
}

TEST(VolumeScanner, FindsTheSameInAnyPiecesOfTheText) {
  const std::string l64 = alphabet_line(64), l68 = alphabet_line(68, 9);
  const std::string text = "Subject: volumes\r\n" + l64 + "\r\n" +                // 1-2: a stray body line
                           "letsgo:R.DOC:000:S\r\n" + l64 + "\r\n" +              // 3-4
                           alphabet_line(64, 1) + "  \r\n" +                      // 5: trailing blanks
                           alphabet_line(63) + "-\r\n" +                          // 6: damaged at its end
                           l64 + "\n" + l64 + "\r\r\n" +                          // 7-9
                           alphabet_line(65) + "\r\n" +                           // 10: too long
                           alphabet_line(30) + "\r" + alphabet_line(33) + "\n" +  // 11-12: cut in two
                           alphabet_line(64, 2) + "\r\n:stopnow:000\r\n" +        // 13-14
                           "letsgo:R.DOC:001:S:N:96\r\n" + l68 + "\r\n" + l68 + "\n" +  // 15-17
                           l64 + "\r\n:stopnow:001";                                    // 18-19
  const std::vector<std::string> problems = {
      "MAIL line 6: character '-' in column 64 is not one of the 64 of the alphabet",
      "MAIL line 10: line of 65 characters, expected 64",
      "MAIL line 11: short line of 30 characters before the end of the volume",
      "MAIL line 12: line of 33 characters, expected 64",
      "MAIL line 18: line of 64 characters, expected 68",
  };
  VolumeScanner whole{"MAIL", 0, {}};
  whole.feed(bytes_of(text));
  whole.finish();
  const std::vector<std::string> expected = describe_scan(whole);
  EXPECT_EQ(std::vector<std::string>(expected.begin() + 2, expected.end() - 1), problems);
  ASSERT_EQ(whole.volumes.size(), 2u);
  EXPECT_EQ(whole.volumes[0].line_count, 9u);
  EXPECT_EQ(whole.volumes[1].line_count, 3u);
  EXPECT_EQ(whole.stray_body_lines, 1u);

  ScanSettings raw;
  raw.raw = true;
  const std::string raw_text = l64 + "\r\n" + l64 + "\n\n" + alphabet_line(63) + "\r" + l64 + " \r\n" + l64;
  VolumeScanner raw_whole{"MAIL", 0, raw};
  raw_whole.feed(bytes_of(raw_text));
  raw_whole.finish();
  const std::vector<std::string> raw_expected = describe_scan(raw_whole);
  ASSERT_EQ(raw_whole.volumes.size(), 1u);
  EXPECT_EQ(raw_whole.volumes[0].line_count, 5u);
  EXPECT_EQ(raw_whole.problems.total, 1u);  // the short line before the end

  with_each_decoder_form([&] {
    for (std::size_t piece : {1, 2, 63, 64, 65, 66, 67, 1 << 20}) {
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        ASSERT_EQ(scan_in_pieces(text, {}, cut, piece), expected) << "cut " << cut << " pieces of " << piece;
      }
      for (std::size_t cut = 0; cut <= raw_text.size(); ++cut) {
        ASSERT_EQ(scan_in_pieces(raw_text, raw, cut, piece), raw_expected)
            << "cut " << cut << " pieces of " << piece;
      }
    }
  });
}

// Quoted and indented volumes: the prefix of a volume's header is the prefix of all its lines,
// and a line with another is named; a raw volume takes its prefix from its first line. Whatever
// the pieces, the scanner finds the same, and each problem belongs to its volume.
TEST(VolumeScanner, TakesThePrefixOfItsHeaderForAllItsLines) {
  const std::string l64 = alphabet_line(64), l68 = alphabet_line(68, 9);
  const std::string text = "> Someone wrote:\r\n" +                                            // 1
                           ("> > letsgo:R.DOC:000:S\r\n> > " + l64 + "\r\n>\r\n> > ") + l64 +  // 2-5
                           "\r\n> >" + l64 + "\r\n" + l64 + "\r\n> > :stopnow:000\r\n" +       // 6-8
                           "\tletsgo:R.DOC:001:S:N:96\n\t" + l68 + "\n\t" + l68 +
                           "\n\t:stopnow:001\n" +  // 9-12
                           "> :stopnow:002\n";     // 13
  const std::vector<std::string> problems = {
      "MAIL line 6: begins with \"> >\", while the lines of its volume begin with \"> > \"",
      "MAIL line 7: begins with no prefix, while the lines of its volume begin with \"> > \"",
      "MAIL line 13: trailer of volume 002 without a header line",
  };
  VolumeScanner whole{"MAIL", 0, {}};
  whole.feed(bytes_of(text));
  whole.finish();
  const std::vector<std::string> expected = describe_scan(whole);
  EXPECT_EQ(std::vector<std::string>(expected.begin() + 2, expected.end() - 1), problems);
  ASSERT_EQ(whole.volumes.size(), 2u);
  EXPECT_EQ(whole.volumes[0].line_count, 4u);
  EXPECT_EQ(whole.volumes[0].problems.total, 2u);
  EXPECT_EQ(whole.volumes[1].line_count, 2u);
  EXPECT_TRUE(whole.volumes[1].problems.empty());
  EXPECT_EQ(whole.stray_problems.total, 1u);

  ScanSettings raw;
  raw.raw = true;
  const std::string raw_text =
      "    " + l64 + "\n\n    " + l64 + "\r\n" + l64 + "\n    " + alphabet_line(10) + "\n";
  VolumeScanner raw_whole{"MAIL", 0, raw};
  raw_whole.feed(bytes_of(raw_text));
  raw_whole.finish();
  const std::vector<std::string> raw_expected = describe_scan(raw_whole);
  ASSERT_EQ(raw_whole.volumes.size(), 1u);
  EXPECT_EQ(raw_whole.volumes[0].line_count, 4u);
  ASSERT_EQ(raw_whole.problems.total, 1u);
  EXPECT_EQ(format_problem(raw_whole.problems.kept[0]),
            "MAIL line 4: begins with no prefix, while the lines of its volume begin with \"    \"");

  with_each_decoder_form([&] {
    for (std::size_t piece : {1, 2, 63, 66, 1 << 20}) {
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        ASSERT_EQ(scan_in_pieces(text, {}, cut, piece), expected) << "cut " << cut << " pieces of " << piece;
      }
      for (std::size_t cut = 0; cut <= raw_text.size(); ++cut) {
        ASSERT_EQ(scan_in_pieces(raw_text, raw, cut, piece), raw_expected)
            << "cut " << cut << " pieces of " << piece;
      }
    }
  });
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
  // clang-format off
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
  // clang-format on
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
  // clang-format off
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"REPORT.DOC", "REPORT.DOC"}, {"../../etc/passwd", "passwd"}, {"/tmp/x", "x"}, {"C:\\X", "X"},
      {"A:README.TXT", "README.TXT"}, {"..", std::nullopt}, {".", std::nullopt}, {"", std::nullopt},
      {"DIR/", std::nullopt}, {"X/..", std::nullopt}, {"A\tB", std::nullopt}, {"A\x7f", std::nullopt},
      {"...", "..."},
  };
  // clang-format on
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(safe_file_name(name), expected);
  }
}

TEST(HeaderFileName, AlsoRefusesHiddenNamesOptionsAndBytesOutsidePrintableAscii) {
  // clang-format off
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"REPORT.DOC", "REPORT.DOC"}, {"../../etc/passwd", "passwd"}, {"A:README.TXT", "README.TXT"},
      {"MY FILE.TXT", "MY FILE.TXT"}, {"X-1.TXT", "X-1.TXT"}, {".bashrc", std::nullopt},
      {"DIR/.profile", std::nullopt}, {"-rf", std::nullopt}, {"C:\\-n", std::nullopt},
      {"CAF\xC3\xA9.TXT", std::nullopt}, {"A~B", "A~B"}, {"A\x7f", std::nullopt}, {"..", std::nullopt},
  };
  // clang-format on
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(header_file_name(name), expected);
  }
  EXPECT_EQ(shown("A\x01\x1b[2J\x7f\xC3\xA9\n"), "A??[2J?\xC3\xA9?");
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
    const std::size_t width = numbered           ? kNumberedLineChars
                              : n == kBlockBytes ? kLineChars
                                                 : codec.block_count;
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
      for (std::size_t i = 0; i < lines.size(); ++i)
        decoder.line(lines[i], "F", i + 2, i + 1 == lines.size());
      decoder.finish("F", lines.size() + 1);
      EXPECT_TRUE(problems.empty());
      EXPECT_EQ(out, data);
    }
  }
}

// A plain run's lines are decoded straight into the bytes held for the sink: they reach it
// whole and in order across the holding buffer's ends, and once the sink has failed no more.
TEST(RunDecoder, HandsAPlainRunToTheSinkWholeAndStopsAfterItFails) {
  const std::string data = test::random_bytes(48 * 5000 + 17, 23);
  const std::vector<std::string> lines = encode_lines(data, false, nullptr);
  with_each_decoder_form([&] {
    for (int fail_at : {-1, 0, 1}) {
      SCOPED_TRACE(fail_at);
      ProblemList problems;
      std::string out;
      int calls = 0;
      RunDecoder decoder({}, problems, [&](std::span<const std::uint8_t> bytes) {
        if (calls++ == fail_at) return false;
        out.append(bytes.begin(), bytes.end());
        return true;
      });
      decoder.begin_volume(false);
      for (std::size_t i = 0; i < lines.size(); ++i)
        decoder.line(lines[i], "F", i + 2, i + 1 == lines.size());
      decoder.finish("F", lines.size() + 1);
      EXPECT_TRUE(problems.empty());
      if (fail_at < 0) {
        EXPECT_EQ(decoder.bytes_out(), data.size());
        EXPECT_FALSE(decoder.sink_failed());
        EXPECT_GT(calls, 2);
        EXPECT_TRUE(out == data);
      } else {
        EXPECT_TRUE(decoder.sink_failed());
        EXPECT_EQ(calls, fail_at + 1);
        EXPECT_TRUE(data.starts_with(out));
      }
    }
  });
}

// A batch's lines give what they give one by one, for every kind of run, and stop where that
// stops when the sink fails.
TEST(RunDecoder, TakesABatchAsItsLinesOneByOne) {
  const std::string data = test::random_bytes(48 * 3000, 29);
  struct Kind {
    bool numbered;
    const char* password;
  };
  for (const Kind kind : {Kind{false, nullptr}, Kind{true, nullptr}, Kind{false, "secret"}}) {
    const std::vector<std::string> lines = encode_lines(data, kind.numbered, kind.password);
    const std::size_t width = lines.front().size();
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    for (int fail_at : {-1, 0, 1}) {
      SCOPED_TRACE(testing::Message() << "numbered " << kind.numbered << " password "
                                      << (kind.password != nullptr) << " failing at " << fail_at);
      struct Outcome {
        std::string out;
        std::size_t taken = 0;
        std::uint64_t bytes_out = 0;
        bool failed = false;
        bool operator==(const Outcome&) const = default;
      };
      auto decode = [&](std::size_t batch_length) {
        Outcome outcome;
        ProblemList problems;
        DecodeSettings settings;
        settings.numbered = kind.numbered;
        settings.crypt = kind.password != nullptr;
        if (kind.numbered) settings.size = data.size();
        int calls = 0;
        RunDecoder decoder(settings, problems, [&](std::span<const std::uint8_t> bytes) {
          if (calls++ == fail_at) return false;
          outcome.out.append(bytes.begin(), bytes.end());
          return true;
        });
        if (kind.password) decoder.set_password(kind.password);
        decoder.begin_volume(false);
        for (std::size_t at = 0; at < lines.size() && !decoder.sink_failed();) {
          const std::size_t count = std::min(batch_length, lines.size() - at);
          const LineBatch batch{reinterpret_cast<const std::uint8_t*>(text.data()) + at * (width + 2),
                                count,
                                width,
                                width + 2,
                                at + 2,
                                at * (width + 2)};
          const std::size_t taken =
              batch_length == 1 ? (decoder.line(batch.line(0).text, "F", at + 2, at + 1 == lines.size()), 1)
                                : decoder.lines(batch, "F", at + count == lines.size());
          outcome.taken += taken;
          at += taken;
        }
        decoder.finish("F", lines.size() + 1);
        EXPECT_TRUE(problems.empty());
        outcome.bytes_out = decoder.bytes_out();
        outcome.failed = decoder.sink_failed();
        return outcome;
      };
      with_each_decoder_form([&] {
        const Outcome one_by_one = decode(1);
        if (fail_at < 0) {
          EXPECT_TRUE(one_by_one.out == data);
        }
        for (std::size_t batch_length : {2, 7, 1000, 5000}) {
          EXPECT_TRUE(decode(batch_length) == one_by_one) << "batches of " << batch_length;
        }
      });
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
  // clang-format off
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2, 3, 4, 5}, {}},
      {"dropped", {0, 1, 3, 4, 5}, {"F line 3: line number 3, expected 2"}},
      {"swapped", {0, 2, 1, 3, 4}, {"F line 2: line number 2, expected 1", "F line 3: line number 1, expected 2"}},
      {"doubled", {0, 1, 1, 2, 3}, {"F line 3: line number 1, expected 2"}},
      {"not from 0", {1, 2, 3}, {"F line 1: line number 1, expected 0"}},
  };
  // clang-format on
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
