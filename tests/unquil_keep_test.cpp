// Restoring a damaged run as far as it survives (/K): through the restore session in memory, as a
// browser page runs it, and through the real unquil. Every byte outside the damage map must be
// the original's, every byte inside a range with an end a zero byte, and the file must end exactly
// where the map says nothing more could be restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "lzw/lzw.h"
#include "restore/damage_map.h"
#include "restore/session.h"
#include "restore/texts.h"
#include "tests/support/run.h"

using namespace quil::unquil;
using namespace quil::test;
namespace fs = std::filesystem;

namespace {

// The volumes of one run by their file names.
using Volumes = std::map<std::string, std::string>;

// The volumes quil makes of `data` as REPORT.DOC, the password "secret" where /P asks for one.
Volumes volumes_of(const std::string& data, const std::vector<std::string>& switches) {
  ScratchDir dir;
  write_bytes(dir / "REPORT.DOC", data);
  std::vector<std::string> arguments{"REPORT.DOC"};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  const RunResult made = run_quil(arguments, {.directory = dir.path(), .input = "secret\rsecret\r"});
  EXPECT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(made.output.find("not effective"), std::string::npos) << "packing must pay for /L cases";
  Volumes volumes;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename() != "REPORT.DOC") volumes[entry.path().filename()] = read_bytes(entry.path());
  }
  return volumes;
}

// Needs text whose last line ends in \r\n too, as in what joined gives, because the loop moves on
// to two characters after the \r\n it finds. An empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Undoes lines_of exactly, so edit changes no byte beyond the lines its caller touches.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Changes the lines of one volume; `lines[0]` is the file's line 1, the header.
void edit(Volumes& volumes, const std::string& name,
          const std::function<void(std::vector<std::string>&)>& change) {
  // at throws for a name that is not in the run, where [] would add an empty volume and hide a
  // misspelt name.
  std::vector<std::string> lines = lines_of(volumes.at(name));
  change(lines);
  volumes[name] = joined(lines);
}

// What one call of restore_kept brings back: the session's own result, the bytes handed to the
// sink, joined in order, and the problems as the texts a user reads. It stays empty if the session
// did not find exactly one run.
struct Kept {
  RestoreResult result;
  std::string bytes;
  std::vector<std::string> problems;
};

// The session with /K over the volumes, each an input of its own, restored with "secret".
Kept restore_kept(const Volumes& volumes, bool test = false) {
  // Each volume goes in by add_input, feed and finish, and after the last one the session must
  // know of one run. restore then fetches the text a second time through reader, by input number
  // and offset, and hands the restored pieces to the sink.
  SessionSettings settings;
  settings.keep = true;
  settings.test = test;
  RestoreSession session(settings);
  // Pointers into volumes, which outlives the session. A text's position here has to equal the
  // number add_input gave for it, since reader looks it up by that number, so the push_back
  // belongs in the same pass of the loop as add_input.
  std::vector<const std::string*> texts;
  for (const auto& [name, text] : volumes) {
    const std::size_t input = session.add_input(name);
    session.feed(input, bytes_of(text));
    session.finish(input);
    texts.push_back(&text);
  }
  Kept kept;
  EXPECT_EQ(session.run_count(), 1u);
  if (session.run_count() != 1) return kept;
  EXPECT_TRUE(session.run(0).writes);
  const Reader reader = [&](std::size_t input, std::uint64_t offset, std::span<std::uint8_t> into) {
    const std::string& text = *texts[input];
    // The inner min keeps the subtraction from wrapping below zero when offset lies past the end.
    // With a text of 100 bytes and room for 50, offset 80 gives 20 bytes and offset 120 gives 0.
    const std::size_t count =
        std::min<std::size_t>(into.size(), text.size() - std::min<std::size_t>(offset, text.size()));
    std::memcpy(into.data(), text.data() + offset, count);
    return ReadResult{count};
  };
  kept.result = session.restore(0, "secret", reader, [&](std::span<const std::uint8_t> piece) {
    kept.bytes.append(piece.begin(), piece.end());
    return true;
  });
  for (const Problem& p : kept.result.problems.kept) kept.problems.push_back(format_problem(p));
  return kept;
}

// The restored bytes against the original: zero in every range with an end, the original's
// everywhere else, and the file ending where a range without an end begins.
void expect_only_the_map_lost(const std::string& restored, const std::string& original,
                              const std::vector<DamageRange>& damage) {
  // The length the restored file must have. It stays that of the original unless the map holds a
  // range without an end, where the file has to stop: with a range from 720 to the end, a file of
  // 1000 bytes is restored as 720.
  std::size_t size = original.size();
  std::vector<bool> lost(original.size(), false);
  for (const DamageRange& range : damage) {
    if (!range.last) {
      size = static_cast<std::size_t>(range.first);
      continue;
    }
    ASSERT_LT(*range.last, original.size()) << damage_line(range);
    for (std::uint64_t i = range.first; i <= *range.last; ++i) lost[static_cast<std::size_t>(i)] = true;
  }
  ASSERT_EQ(restored.size(), size);
  std::size_t wrong = 0, first_wrong = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char expected = lost[i] ? '\0' : original[i];
    // wrong++ is reached only for a byte that differs, so it counts the differences, and the first
    // of them, where the old value is 0, records its place.
    if (restored[i] != expected && wrong++ == 0) first_wrong = i;
  }
  EXPECT_EQ(wrong, 0u) << "first at byte " << first_wrong;
}

// The packed stream that a run's volumes carry, every body line decoded (a numbered last line
// with the encoder's leftovers after the stream's end).
std::string packed_stream(const Volumes& volumes, bool numbered) {
  // Meant for undamaged volumes made without /P, since each line is decoded with a fresh state and
  // no password. The map's order by name is the order of the stream.
  std::string stream;
  for (const auto& [name, text] : volumes) {
    const std::vector<std::string> lines = lines_of(text);
    // Starts after the header and stops before the trailer, so a volume of 22 lines gives its 20
    // body lines. Adding to i, and not subtracting from the unsigned size, keeps the comparison
    // right for an empty volume.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      quil::CodecState codec;
      // A numbered line has 68 characters, 64 of data and 4 of line number, and the number must
      // not reach the decoder.
      const std::string data = numbered ? lines[i].substr(0, 64) : lines[i];
      quil::decode_safe_line(codec, bytes_of(data));
      // 64 characters of 6 bits make 48 bytes; block_count says how many the line really gave,
      // which is fewer for a short last line.
      stream.append(codec.raw_block.begin(), codec.raw_block.begin() + codec.block_count);
    }
  }
  return stream;
}

// How many bytes of the file the first `count` bytes of a packed stream unpack to.
std::uint64_t unpacked_from(const std::string& packed, std::size_t count) {
  // A fresh unpacker gets the first count bytes, and the sizes of the pieces it hands out are
  // added up. The stream may be cut at any point, so the sum is the length of the file that can be
  // had from before the cut. count must not exceed the length of packed, as first requires.
  quil::LzwUnpacker unpacker;
  std::uint64_t bytes = 0;
  unpacker.feed(bytes_of(packed).first(count),
                [&](std::span<const std::uint8_t> out) { bytes += out.size(); });
  return bytes;
}

DamageRange range(std::uint64_t first, std::optional<std::uint64_t> last, std::string cause) {
  return DamageRange{first, last, std::move(cause)};
}

// ---- the map ----------------------------------------------------------------------------------

TEST(DamageMap, JoinsWhatFollowsForTheSameCauseAndEndsAtACut) {
  DamageMap map;
  // add takes a first byte and a length. 4800 + 480 = 5280 is where the next range starts and the
  // cause is the same, so the two become 4800-5327. The third also touches its neighbour but has
  // another cause. The fourth shares the third's cause but starts at 6000 and not at 5376, so both
  // stay apart.
  map.add(4800, 480, "REPORT.001 line 17: character outside the alphabet");
  map.add(5280, 48, "REPORT.001 line 17: character outside the alphabet");  // joins
  map.add(5328, 48, "REPORT.001 line 18: character outside the alphabet");  // another cause
  map.add(6000, 3, "REPORT.001 line 18: character outside the alphabet");   // not adjacent
  map.add(7000, 0, "nothing");
  // The file ends here as far as the map goes: neither the add nor the second cut after it may
  // change anything.
  map.cut(9600, "REPORT.003: missing");
  map.add(9700, 48, "after the end");
  map.cut(9800, "after the end");
  // The first two ranges make 480 + 48 = 528 bytes. The cut adds nothing to the sum, as its length
  // is not known.
  EXPECT_EQ(map.lost_bytes(), 528u + 48 + 3);
  EXPECT_TRUE(map.is_cut());
  EXPECT_EQ(damage_map_text(map.ranges()),
            "bytes 4800-5327 (REPORT.001 line 17: character outside the alphabet)\n"
            "bytes 5328-5375 (REPORT.001 line 18: character outside the alphabet)\n"
            "bytes 6000-6002 (REPORT.001 line 18: character outside the alphabet)\n"
            "bytes 9600-end (REPORT.003: missing)\n");
  // Names reach the terminal without their control bytes.
  EXPECT_EQ(damage_line(range(0, 47, "A\x1b[2J.001: missing")), "bytes 0-47 (A?[2J.001: missing)");
}

// ---- damage, in memory ------------------------------------------------------------------------

struct Case {
  const char* name;
  std::string data;
  std::vector<std::string> switches;
  std::function<void(Volumes&)> damage;
  std::vector<DamageRange> map;
  std::vector<std::string> problems;
  // With /L: the first byte of the packed stream that is lost, and why; the file then ends where
  // what comes before it unpacks to.
  std::optional<std::size_t> packed_lost_from = std::nullopt;
  std::string packed_cause = "";
};

// 1000 random bytes with /S5 are 21 lines of 48 bytes (the last of 40, 54 characters without
// /N) in five volumes of 5, 5, 5, 5 and 1 lines: volume k holds bytes 240k on, its body on its
// file's lines 2 to 6 (lines[1] to lines[5]), line j of it (from 2) bytes 240k + 48 (j - 2) on.
// With /N line numbers run from 0, so volume k's lines carry 5k to 5k + 4.
TEST(Keep, RestoresEveryByteThatSurvivedAndMapsEveryOneThatDidNot) {
  // The loss expected is no larger than what the surviving text leaves open. A line gone from
  // volume 001 costs 48 bytes with /N, as the numbers 5 and 7 around the gap show that 6 is
  // missing. Without /N it costs all of 240-479, as nothing shows where the gap is.
  const std::string data = random_bytes(1000, 11);
  const std::string text = packable_text(20000, 4);
  const std::vector<std::string> packed_split = {"/L", "/S20"};
  // Four characters carry three bytes, so a bad character costs the three bytes of its group. In
  // the first case l[2] is the second body line of volume 001 and starts at byte 240 + 48 = 288.
  // Index 9 is in group 9 / 4 = 2, so the loss is 288 + 6 = 294 to 296. A full line of wrong
  // length loses all its 48 bytes, since nothing tells where in it the characters were lost or
  // added.
  const std::vector<Case> cases = {
      {"a character outside the alphabet",
       data,
       {"/S5"},
       [](Volumes& v) { edit(v, "REPORT.001", [](auto& l) { l[2][9] = '!'; }); },
       {range(294, 296, "REPORT.001 line 3: character outside the alphabet")},
       {"REPORT.001 line 3: character '!' in column 10 is not one of the 64 of the alphabet"}},
      {"characters outside the alphabet in neighbouring groups and apart, enciphered and numbered",
       data,
       {"/S5", "/P", "/N"},
       [](Volumes& v) {
         // This line starts at byte 288. Groups 1 and 2 give 291-293 and 294-296, which touch and
         // share a cause, so the map joins them; group 9 gives 288 + 27 = 315 to 317. The problem
         // list names just the first bad character of the line, in column 8.
         edit(v, "REPORT.001", [](auto& l) {
           l[2][7] = '#';   // group 1
           l[2][8] = '#';   // group 2
           l[2][39] = '@';  // group 9
         });
       },
       {range(291, 296, "REPORT.001 line 3: character outside the alphabet"),
        range(315, 317, "REPORT.001 line 3: character outside the alphabet")},
       {"REPORT.001 line 3: character '#' in column 8 is not one of the 64 of the alphabet"}},
      {"a character outside the alphabet in the short last line",
       data,
       {"/S5"},
       [](Volumes& v) { edit(v, "REPORT.004", [](auto& l) { l[1][4] = '!'; }); },
       {range(963, 965, "REPORT.004 line 2: character outside the alphabet")},
       {"REPORT.004 line 2: character '!' in column 5 is not one of the 64 of the alphabet"}},
      {"a short line",
       data,
       {"/S5"},
       [](Volumes& v) { edit(v, "REPORT.000", [](auto& l) { l[4].resize(60); }); },
       {range(144, 191, "REPORT.000 line 5: line of 60 characters, expected 64")},
       {"REPORT.000 line 5: short line of 60 characters before the end of the volume"}},
      {"a line with a character added",
       data,
       {"/S5"},
       [](Volumes& v) { edit(v, "REPORT.003", [](auto& l) { l[5] += "a"; }); },
       {range(912, 959, "REPORT.003 line 6: line of 65 characters, expected 64")},
       {"REPORT.003 line 6: line of 65 characters, expected 64"}},
      {"a short line, numbered",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { edit(v, "REPORT.000", [](auto& l) { l[4].resize(60); }); },
       {range(144, 191, "REPORT.000 line 5: line of 60 characters, expected 68")},
       {"REPORT.000 line 5: line of 60 characters, expected 68"}},
      {"the short last line cut to a length no block has",
       data,
       {"/S5"},
       [](Volumes& v) { edit(v, "REPORT.004", [](auto& l) { l[1].resize(37); }); },
       {range(960, std::nullopt, "REPORT.004 line 2: line of 37 characters, expected 64")},
       {"REPORT.004 line 2: line of 37 characters, expected 64"}},
      {"a missing middle volume",
       data,
       {"/S5"},
       [](Volumes& v) { v.erase("REPORT.002"); },
       {range(480, 719, "REPORT.002: missing")},
       {"REPORT.002: missing (volumes 000 to 001 and 003 to 004 found)"}},
      {"a missing middle volume, numbered",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { v.erase("REPORT.002"); },
       {range(480, 719, "REPORT.002: missing")},
       {"REPORT.002: missing (volumes 000 to 001 and 003 to 004 found)"}},
      {"missing first and middle volumes, enciphered",
       data,
       {"/S5", "/P"},
       [](Volumes& v) {
         // With 000 gone there is no earlier text to run the cipher through, yet 001 must come out
         // right: the keystream has to stay in step across the 240 bytes that a lost volume held.
         v.erase("REPORT.000");
         v.erase("REPORT.002");
       },
       {range(0, 239, "REPORT.000: missing"), range(480, 719, "REPORT.002: missing")},
       {"REPORT.000: missing (volumes 001 and 003 to 004 found)",
        "REPORT.002: missing (volumes 001 and 003 to 004 found)"}},
      {"the last volume lost, numbered",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { v.erase("REPORT.004"); },
       {range(960, 999, "REPORT.004: missing")},
       {"REPORT.004: missing (volumes 000 to 003 found)"}},
      {"the last volume lost, without numbers: its length cannot be told",
       data,
       {"/S15"},
       [](Volumes& v) { v.erase("REPORT.001"); },
       {range(720, std::nullopt, "REPORT.001: missing")},
       {"REPORT.001: missing (volume 000 found)"}},
      {"a wrong line number: the line's bytes are not taken",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { edit(v, "REPORT.001", [](auto& l) { l[2][64] = 'b'; }); },
       {range(288, 335, "REPORT.001 line 3: line number 262150, expected 6")},
       {"REPORT.001 line 3: line number 262150, expected 6"}},
      {"a line-number field with a character outside the alphabet: the next line tells its place",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { edit(v, "REPORT.001", [](auto& l) { l[2][65] = '!'; }); },
       {},
       {"REPORT.001 line 3: character '!' in column 66 is not one of the 64 of the alphabet"}},
      {"a missing line, numbered",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { edit(v, "REPORT.001", [](auto& l) { l.erase(l.begin() + 2); }); },
       {range(288, 335, "REPORT.001 line 3: 1 line missing before it")},
       {"REPORT.001 line 1: volume 001 has 4 body lines, expected 5",
        "REPORT.001 line 3: line number 7, expected 6"}},
      {"a missing line, enciphered and numbered: the keystream stays in step",
       data,
       {"/S5", "/P", "/N"},
       [](Volumes& v) { edit(v, "REPORT.001", [](auto& l) { l.erase(l.begin() + 2); }); },
       {range(288, 335, "REPORT.001 line 3: 1 line missing before it")},
       {"REPORT.001 line 1: volume 001 has 4 body lines, expected 5",
        "REPORT.001 line 3: line number 7, expected 6"}},
      {"a missing line, enciphered without numbers: where in its volume cannot be told",
       data,
       {"/S5", "/P"},
       [](Volumes& v) { edit(v, "REPORT.001", [](auto& l) { l.erase(l.begin() + 2); }); },
       {range(240, 479, "REPORT.001: volume 001 has 4 body lines, expected 5")},
       {"REPORT.001 line 1: volume 001 has 4 body lines, expected 5"}},
      {"the end of a volume cut off, numbered",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { edit(v, "REPORT.001", [](auto& l) { l.resize(4); }); },
       {range(384, 479, "REPORT.002 line 2: 2 lines missing before it")},
       {"REPORT.001 line 1: volume 001 has no trailer line (the file ends first)",
        "REPORT.001 line 1: volume 001 has 3 body lines, expected 5",
        "REPORT.002 line 2: line number 10, expected 8"}},
      {"swapped lines, numbered: each goes to its place",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { edit(v, "REPORT.002", [](auto& l) { std::swap(l[2], l[3]); }); },
       {},
       {"REPORT.002 line 3: line number 12, expected 11"}},
      {"a line twice, numbered: the second is left out",
       data,
       {"/S5", "/N"},
       [](Volumes& v) { edit(v, "REPORT.002", [](auto& l) { l.insert(l.begin() + 3, l[2]); }); },
       {},
       {"REPORT.002 line 1: volume 002 has 6 body lines, expected 5",
        "REPORT.002 line 4: line number 11, expected 12"}},
      {"an /L run with a character outside the alphabet",
       text,
       packed_split,
       [](Volumes& v) { edit(v, "REPORT.001", [](auto& l) { l[9][20] = '!'; }); },
       {},
       {"REPORT.001 line 10: character '!' in column 21 is not one of the 64 of the alphabet"},
       (20 + 8) * 48 + 15,
       "REPORT.001 line 10: character outside the alphabet"},
      {"an /L run with a missing middle volume",
       text,
       {"/L", "/S20", "/N"},
       [](Volumes& v) { v.erase("REPORT.001"); },
       {},
       {"REPORT.001: missing (volumes 000 and 002 to 003 found)"},
       20 * 48,
       "REPORT.001: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Volumes whole = volumes_of(c.data, c.switches);
    Volumes volumes = whole;
    c.damage(volumes);
    const Kept kept = restore_kept(volumes);
    EXPECT_EQ(kept.problems, c.problems);
    std::vector<DamageRange> expected = c.map;
    // In the first /L case l[9] of REPORT.001 is its ninth body line, with 20 + 8 lines of 48
    // bytes before it. Index 20 is in group 5, so 5 * 3 = 15 more bytes are good, and the stream
    // is lost from 28 * 48 + 15 = 1359. LZW data cannot be unpacked past a gap, so in the file the
    // loss runs to the end.
    if (c.packed_lost_from) {
      const bool numbered = std::find(c.switches.begin(), c.switches.end(), "/N") != c.switches.end();
      const std::string packed = packed_stream(whole, numbered);
      expected = {range(unpacked_from(packed, *c.packed_lost_from), std::nullopt, c.packed_cause)};
      ASSERT_GT(expected.front().first, 0u);
    }
    EXPECT_EQ(kept.result.damage, expected) << damage_map_text(kept.result.damage);
    EXPECT_EQ(kept.result.damage_text, damage_map_text(expected));
    EXPECT_EQ(kept.result.status, Status::written_with_damage);
    expect_only_the_map_lost(kept.bytes, c.data, kept.result.damage);

    // A test lists the same map and hands nothing on.
    const Kept tested = restore_kept(volumes, true);
    EXPECT_EQ(tested.result.damage, kept.result.damage);
    EXPECT_EQ(tested.result.status, Status::written_with_damage);
    if (!c.packed_lost_from) {
      EXPECT_EQ(tested.bytes, "");
    }
  }
}

// A change that stays in the alphabet shows only where the packed data stops making sense, which
// may be well after it: the map can only say what the checks found.
TEST(Keep, PackedDataThatStopsUnpackingEndsTheFileThere) {
  const std::string text = packable_text(20000, 4);
  const Volumes whole = volumes_of(text, {"/L"});
  // Whether a changed character is caught depends on the data, so the columns are tried in turn
  // until one change is. The test then returns from inside the loop and leaves the other columns
  // untried.
  for (std::size_t column = 0; column < 64; ++column) {
    Volumes volumes = whole;
    edit(volumes, "REPORT.000", [&](auto& l) { l[30][column] = l[30][column] == 'a' ? 'b' : 'a'; });
    const Kept kept = restore_kept(volumes);
    if (kept.result.status == Status::restored) continue;  // not caught at all
    SCOPED_TRACE("column " + std::to_string(column + 1));
    ASSERT_EQ(kept.result.status, Status::written_with_damage);
    ASSERT_EQ(kept.result.damage.size(), 1u);
    const DamageRange& cut = kept.result.damage.front();
    EXPECT_FALSE(cut.last);
    EXPECT_EQ(cut.first, kept.bytes.size());
    EXPECT_TRUE(cut.cause.starts_with("REPORT.000 line ") &&
                cut.cause.find(": damaged data (the packed stream") != std::string::npos)
        << cut.cause;
    ASSERT_EQ(kept.problems.size(), 1u);
    EXPECT_EQ(kept.problems[0], cut.cause);
    // Everything before the changed line is right.
    const std::uint64_t sure = unpacked_from(packed_stream(whole, false), 29 * 48);
    ASSERT_LE(sure, kept.bytes.size());
    EXPECT_EQ(kept.bytes.substr(0, sure), text.substr(0, sure));
    return;
  }
  FAIL() << "no change in the line was caught";
}

// A header's size is all that tells how long a numbered run is, also when it asks for more lines
// than the volumes can hold: what no volume holds is missing at the run's end.
TEST(Keep, ASizeBeyondEveryVolumeIsMissingAtTheEnd) {
  const std::string data = random_bytes(1000, 11);
  Volumes volumes = volumes_of(data, {"/S1", "/N"});
  // 1000 bytes are 21 lines, the last with 40 bytes of data, and /S1 puts each in a volume of its
  // own, 000 to 020.
  ASSERT_EQ(volumes.size(), 21u);
  for (auto& [name, text] : volumes) {
    // The \r\n in the search makes sure that the size is the last field and is matched whole. The
    // 7 characters replaced are :N:1000, without the line end.
    const std::size_t at = text.find(":N:1000\r\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, ":N:60000");
  }
  const Kept kept = restore_kept(volumes);
  EXPECT_EQ(kept.problems,
            std::vector<std::string>{"REPORT.000 line 1: the size 60000 does not fit a split run of 1 "
                                     "lines per volume"});
  EXPECT_EQ(kept.result.damage, std::vector<DamageRange>{range(
                                    1008, 59999, "REPORT.020: 1229 lines missing at the end of the run")});
  // 60000 bytes are 1250 lines. The volumes hold 21 of them, 21 * 48 = 1008 bytes, so 1229 lines
  // are missing from byte 1008 on, and the file still gets its full length.
  ASSERT_EQ(kept.bytes.size(), 60000u);
  // Of the 1008 bytes found the original gives 1000. The 8 after them are what fills up the last
  // line; under the changed size they count as data, and they are not compared.
  EXPECT_TRUE(kept.bytes.substr(0, 1000) == data);
}

// Kept or not, a run without damage gives the same bytes, and status 0.
TEST(Keep, AWholeRunIsRestoredAsWithoutIt) {
  const std::vector<std::vector<std::string>> switch_sets = {{},     {"/N"},       {"/P"},
                                                             {"/L"}, {"/P", "/N"}, {"/L", "/P", "/N"}};
  for (const std::vector<std::string>& switches : switch_sets) {
    for (std::size_t size : {0, 1, 47, 48, 49, 1000, 5000}) {
      for (const char* split : {"", "/S1", "/S3"}) {
        std::vector<std::string> all = switches;
        if (*split) all.push_back(split);
        SCOPED_TRACE(testing::PrintToString(all) + " size " + std::to_string(size));
        const std::string data = packable_text(size, static_cast<unsigned>(size));
        ScratchDir dir;
        // The volumes are made here and not by volumes_of, which also expects packing to pay.
        // Files of 0 or 1 bytes with /L need not meet that.
        write_bytes(dir / "REPORT.DOC", data);
        std::vector<std::string> arguments{"REPORT.DOC"};
        arguments.insert(arguments.end(), all.begin(), all.end());
        ASSERT_EQ(run_quil(arguments, {.directory = dir.path(), .input = "secret\rsecret\r"}).status, 0);
        fs::remove(dir / "REPORT.DOC");
        Volumes volumes;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
          volumes[entry.path().filename()] = read_bytes(entry.path());
        }
        const Kept kept = restore_kept(volumes);
        EXPECT_EQ(kept.result.status, Status::restored);
        EXPECT_TRUE(kept.result.damage.empty());
        EXPECT_TRUE(kept.bytes == data);
        EXPECT_TRUE(kept.problems.empty());
      }
    }
  }
}

// ---- the tool ---------------------------------------------------------------------------------

std::set<std::string> files_in(const fs::path& directory) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(directory)) files.insert(entry.path().filename());
  return files;
}

void write_volumes(const ScratchDir& dir, const Volumes& volumes) {
  // Replaces files of the same name and leaves others alone. A volume erased from the map after it
  // was written would stay on disk, so an erase has to come before the first write.
  for (const auto& [name, text] : volumes) write_bytes(dir / name, text);
}

TEST(UnquilKeep, WritesWhatSurvivesAndItsMapBesideIt) {
  const std::string data = random_bytes(1000, 11);
  Volumes volumes = volumes_of(data, {"/S5"});
  // This edit costs bytes 294-296 and the erased volume below it 480-719: 3 + 240 = 243 bytes, the
  // count in the messages.
  edit(volumes, "REPORT.001", [](auto& l) { l[2][9] = '!'; });
  volumes.erase("REPORT.002");
  ScratchDir dir;
  write_volumes(dir, volumes);
  fs::create_directory(dir / "out");
  const std::string map =
      "bytes 294-296 (REPORT.001 line 3: character outside the alphabet)\n"
      "bytes 480-719 (REPORT.002: missing)\n";
  const std::string problems =
      "REPORT.001 line 3: character '!' in column 10 is not one of the 64 of the alphabet\n"
      "REPORT.002: missing (volumes 000 to 001 and 003 to 004 found)\n";
  const std::string listing =
      "Volume 000: REPORT.000 line 1\nVolume 001: REPORT.001 line 1\nVolume 003: REPORT.003 line 1\n"
      "Volume 004: REPORT.004 line 1\n";
  std::string expected = data;
  // std::fill stops before its end iterator, so 297 and 720 are one past the last bytes lost, 296
  // and 719.
  std::fill(expected.begin() + 294, expected.begin() + 297, '\0');
  std::fill(expected.begin() + 480, expected.begin() + 720, '\0');

  // Without /K nothing is written.
  EXPECT_EQ(run_unquil({"REPORT.000", "/Oout"}, {.directory = dir.path()}).status, 4);
  EXPECT_TRUE(files_in(dir / "out").empty());

  const RunResult tested = run_unquil({"REPORT.000", "/T", "/K"}, {.directory = dir.path()});
  EXPECT_EQ(tested.status, 5);
  EXPECT_EQ(tested.output,
            listing + problems +
                "\n2 problems found; nothing written. Restored as far as it survives, the file would "
                "lose these bytes (counted from 0):\n" +
                map + "243 bytes would be lost.\n");
  EXPECT_TRUE(files_in(dir / "out").empty());

  const RunResult kept = run_unquil({"REPORT.000", "/Oout", "/K"}, {.directory = dir.path()});
  EXPECT_EQ(kept.status, 5);
  EXPECT_EQ(kept.output,
            listing + problems +
                "\n2 problems found; written with damage. The bytes lost, counted from 0, are zero bytes "
                "in the file:\n" +
                map + "243 bytes lost.\nTarget file: out/REPORT.DOC\nDamage map: out/REPORT.DOC.damage\n");
  EXPECT_EQ(files_in(dir / "out"), (std::set<std::string>{"REPORT.DOC", "REPORT.DOC.damage"}));
  EXPECT_TRUE(read_bytes(dir / "out" / "REPORT.DOC") == expected);
  EXPECT_EQ(read_bytes(dir / "out" / "REPORT.DOC.damage"), map);

  // The map's name follows the rules of the file's: nothing is replaced without /Y, and the file
  // never stands without its map.
  write_bytes(dir / "out" / "REPORT.DOC.damage", "older");
  // With the file itself gone, the old map is the one thing in the way, so the refusal has to be
  // about the map's name.
  fs::remove(dir / "out" / "REPORT.DOC");
  const RunResult refused = run_unquil({"REPORT.000", "/Oout", "/K"}, {.directory = dir.path()});
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.output.find("Target file exists: out/REPORT.DOC.damage (give /Y to replace it)\n"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(files_in(dir / "out"), std::set<std::string>{"REPORT.DOC.damage"});
  EXPECT_EQ(read_bytes(dir / "out" / "REPORT.DOC.damage"), "older");
  const RunResult replaced = run_unquil({"REPORT.000", "/Oout", "/K", "/Y"}, {.directory = dir.path()});
  EXPECT_EQ(replaced.status, 5);
  EXPECT_EQ(read_bytes(dir / "out" / "REPORT.DOC.damage"), map);
  EXPECT_TRUE(read_bytes(dir / "out" / "REPORT.DOC") == expected);

  // To standard output: the bytes there, the messages with the map on standard error, no map file.
  const RunResult streamed =
      run_unquil({"REPORT.000", "/F-", "/K"}, {.directory = dir.path(), .capture_errors = true});
  EXPECT_EQ(streamed.status, 5);
  // Standard output must hold exactly the file's bytes. A message among them would spoil the data,
  // so the two streams are captured apart.
  EXPECT_TRUE(streamed.output == expected);
  EXPECT_NE(streamed.errors.find(map + "243 bytes lost.\nTarget file: standard output\n"), std::string::npos)
      << streamed.errors;
  EXPECT_FALSE(fs::exists(dir / "REPORT.DOC.damage"));
}

// Damage that only decoding finds (a line number, packed data): the map's name is taken at the end.
TEST(UnquilKeep, DamageFoundWhileDecodingAlsoGetsItsMap) {
  const std::string data = random_bytes(1000, 11);
  Volumes volumes = volumes_of(data, {"/S5", "/N"});
  // l[2] carries line number 6 in the four characters after its 64 of data. Index 64 is the most
  // significant of them, so a to b adds 64 * 64 * 64 = 262144, and the line claims to be 262150.
  // Its data cannot be trusted to belong here, so bytes 288-335 are given up.
  edit(volumes, "REPORT.001", [](auto& l) { l[2][64] = 'b'; });
  ScratchDir dir;
  write_volumes(dir, volumes);
  // The old map blocks the name, but that a map is needed shows only once decoding has met the
  // wrong number. Even that late, REPORT.DOC must not appear and the old map must stay as it was.
  write_bytes(dir / "REPORT.DOC.damage", "older");
  const RunResult refused = run_unquil({"REPORT.000", "/K"}, {.directory = dir.path()});
  EXPECT_EQ(refused.status, 3);
  EXPECT_FALSE(fs::exists(dir / "REPORT.DOC"));
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC.damage"), "older");

  fs::remove(dir / "REPORT.DOC.damage");
  const RunResult kept = run_unquil({"REPORT.000", "/K"}, {.directory = dir.path()});
  EXPECT_EQ(kept.status, 5) << kept.output;
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC.damage"),
            "bytes 288-335 (REPORT.001 line 3: line number 262150, expected 6)\n");
  std::string expected = data;
  std::fill(expected.begin() + 288, expected.begin() + 336, '\0');
  EXPECT_TRUE(read_bytes(dir / "REPORT.DOC") == expected);
}

// A whole run kept is restored as ever: status 0 and no map. Problems that cost no byte still
// give status 5, with an empty map.
TEST(UnquilKeep, AWholeRunHasNoMapAndProblemsWithoutLossAnEmptyOne) {
  const std::string data = random_bytes(1000, 11);
  Volumes volumes = volumes_of(data, {"/S5", "/N"});
  ScratchDir dir;
  write_volumes(dir, volumes);
  const RunResult whole = run_unquil({"REPORT.000", "/K"}, {.directory = dir.path()});
  EXPECT_EQ(whole.status, 0);
  EXPECT_TRUE(whole.output.ends_with("Target file: REPORT.DOC\n\nDone!\n")) << whole.output;
  EXPECT_TRUE(read_bytes(dir / "REPORT.DOC") == data);
  EXPECT_FALSE(fs::exists(dir / "REPORT.DOC.damage"));

  // No /Y is given below, so the file from the first run has to go.
  fs::remove(dir / "REPORT.DOC");
  edit(volumes, "REPORT.002", [](auto& l) { std::swap(l[2], l[3]); });
  write_volumes(dir, volumes);
  const RunResult swapped = run_unquil({"REPORT.000", "/K"}, {.directory = dir.path()});
  EXPECT_EQ(swapped.status, 5);
  EXPECT_TRUE(
      swapped.output.ends_with("REPORT.002 line 3: line number 12, expected 11\n"
                               "\n1 problem found; written, and no byte was lost.\n"
                               "Target file: REPORT.DOC\nDamage map: REPORT.DOC.damage\n"))
      << swapped.output;
  EXPECT_TRUE(read_bytes(dir / "REPORT.DOC") == data);
  // The map file is made even with nothing to list, and the output above names it, so a run with
  // problems can be told from a whole one by its map.
  EXPECT_EQ(read_bytes(dir / "REPORT.DOC.damage"), "");
}

}  // namespace
