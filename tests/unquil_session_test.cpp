// The restore session in memory, as a browser page runs it, against the real unquil binary: the
// same mail must give the same texts, the same statuses and the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lzw/byte_stream.h"
#include "restore/file_names.h"
#include "restore/session.h"
#include "restore/texts.h"
#include "tests/support/run.h"

using namespace quil::unquil;
using namespace quil::test;
namespace fs = std::filesystem;

namespace {

// Volumes of `data` made by quil as `name`, their text in order of their numbers.
std::vector<std::string> volumes_of(const std::string& name, const std::string& data,
                                    const std::vector<std::string>& switches) {
  ScratchDir dir;
  write_bytes(dir / name, data);
  std::vector<std::string> arguments{name};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  const RunResult made = run_quil(arguments, {.directory = dir.path(), .input = "secret\rsecret\r"});
  EXPECT_EQ(made.status, 0) << made.output;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename() != name) files.push_back(entry.path().filename());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> volumes;
  for (const std::string& file : files) volumes.push_back(read_bytes(dir / file));
  return volumes;
}

// The binary's masks are random; the prompt itself is compared.
std::string without_masks(std::string text) {
  for (std::size_t at = text.find("Enter password"); at != std::string::npos;
       at = text.find("Enter password", at + 1)) {
    const std::size_t start = text.find(": ", at) + 2;
    const std::size_t end = text.find('\n', start);
    text.erase(start, end - start);
  }
  return text;
}

struct Restored {
  std::string console;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  Status status = Status::restored;
};

// What unquil MAIL.TXT /Oout does, through a session in memory: the mail fed in pieces, each
// run's texts in the order the tool prints them, the password typed as "secret".
Restored restore_in_memory(const std::string& mail) {
  RestoreSession session;
  const std::size_t input = session.add_input("MAIL.TXT");
  EXPECT_TRUE(session.wants_bytes(input));
  for (std::size_t at = 0; at < mail.size(); at += 1000) {
    session.feed(input, bytes_of(mail).subspan(at, std::min<std::size_t>(1000, mail.size() - at)));
  }
  session.finish(input);
  // The mail's directory is searched for the runs' other volumes; in memory there are none.
  for (std::size_t r = 0; r < session.run_count(); ++r) EXPECT_EQ(session.search_for(r).files().size(), 0u);
  const Reader reader = [&](std::size_t, std::uint64_t offset, std::span<std::uint8_t> into) {
    const std::size_t count =
        std::min<std::size_t>(into.size(), mail.size() - std::min<std::size_t>(offset, mail.size()));
    std::memcpy(into.data(), mail.data() + offset, count);
    return ReadResult{count};
  };

  Restored restored;
  const std::size_t count = session.run_count();
  restored.console = runs_found_text(count);
  std::vector<RunIdentity> identities;
  std::vector<RunOutcome> outcomes;
  for (std::size_t r = 0; r < count; ++r) {
    const RunReport& report = session.run(r);
    identities.push_back(report.identity);
    restored.console += run_heading_text(r, count, report.identity);
    for (const std::string& line : report.listing) restored.console += line + "\n";
    if (report.last_may_be_missing) restored.console += kLastMayBeMissingText;
    if (report.needs_password)
      restored.console += "Enter password for " + shown(report.identity.source_name) + ": \n";
    std::string bytes;
    const RestoreResult result =
        session.restore(r, "secret", reader, [&](std::span<const std::uint8_t> piece) {
          bytes.append(piece.begin(), piece.end());
          return true;
        });
    restored.console += result.closing;
    if (result.status != Status::restored) {
      outcomes.push_back({result.status, result.what});
      continue;
    }
    const std::string target = "out/" + session.output_name(r, {}).value();
    restored.console += kTargetText + target + "\n";
    outcomes.push_back({Status::restored, "restored as " + target});
    restored.files.emplace_back(session.output_name(r, {}).value(), bytes);
  }
  restored.console += outside_every_run_text(session.stray_problems());
  restored.console += summary_text(identities, outcomes, session.stray_problems());
  restored.status = overall_status(outcomes, session.stray_problems());
  if (restored.status == Status::restored) restored.console += kDoneText;
  std::sort(restored.files.begin(), restored.files.end());
  return restored;
}

TEST(RestoreSession, RestoresAMailWithTwoRunsAsTheToolDoes) {
  const std::string a = [] {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the first file\n";
    return text;
  }();
  const std::string b = random_bytes(3000, 41);
  const std::vector<std::string> a_volumes = volumes_of("A.TXT", a, {"/S10", "/L"});
  const std::vector<std::string> b_volumes = volumes_of("B.BIN", b, {"/N", "/P"});
  ASSERT_GE(a_volumes.size(), 3u);
  ASSERT_EQ(b_volumes.size(), 1u);

  struct Case {
    const char* label;
    bool damage_b;
  };
  for (const Case& c : {Case{"both whole", false}, Case{"the second damaged", true}}) {
    SCOPED_TRACE(c.label);
    // Out of order, between other lines, the second run in the middle of the first.
    std::string mail =
        "From: someone\r\nSubject: two files\r\n\r\n" + a_volumes[1] + a_volumes[0] + "and then:\r\n";
    std::string b_text = b_volumes[0];
    if (c.damage_b) b_text[b_text.find('\n') + 10] = '!';
    mail += b_text;
    for (std::size_t v = 2; v < a_volumes.size(); ++v) mail += a_volumes[v];
    mail += "Regards\r\n";

    ScratchDir dir;
    write_bytes(dir / "MAIL.TXT", mail);
    fs::create_directory(dir / "out");
    const RunResult tool = run_unquil({"MAIL.TXT", "/Oout"}, {.directory = dir.path(), .input = "secret\r"});
    const Restored session = restore_in_memory(mail);

    EXPECT_EQ(without_masks(tool.output), session.console);
    EXPECT_EQ(tool.status, exit_status(session.status));
    EXPECT_EQ(session.status, c.damage_b ? Status::damaged : Status::restored);
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      written.emplace_back(entry.path().filename(), read_bytes(entry.path()));
    }
    std::sort(written.begin(), written.end());
    EXPECT_TRUE(written == session.files);
    ASSERT_EQ(session.files.size(), c.damage_b ? 1u : 2u);
    EXPECT_TRUE(session.files[0].second == a);
    if (!c.damage_b) {
      EXPECT_TRUE(session.files[1].second == b);
    }
  }
}

}  // namespace

namespace {

TEST(VolumeSearch, TakesTheRunsVolumeNamesInAnyCaseBesideTheNamedOnes) {
  RunIdentity split;
  split.source_name = "REPORT.DOC";
  split.split = true;
  const std::vector<std::string> run_paths = {"d/REPORT.001"};
  const std::vector<std::string> named = {"d/REPORT.001", "d/other.txt"};
  const VolumeSearch search(split, false, run_paths, named);
  EXPECT_EQ(search.directories(), std::set<std::string>{"d/"});
  struct Case {
    const char* entry;
    int number;  // -1: not taken
  };
  for (const Case& c :
       {Case{"REPORT.000", 0}, Case{"report.002", 2}, Case{"Report.999", 999}, Case{"REPORT.001", -1},
        Case{"REPORT.1", -1}, Case{"REPORT.0001", -1}, Case{"REPORT.00x", -1}, Case{"REPORTS.003", -1},
        Case{"REPORT.DOC", -1}, Case{"other.txt", -1}}) {
    SCOPED_TRACE(c.entry);
    const std::optional<VolumeFile> file = search.takes("d/", c.entry);
    EXPECT_EQ(file ? file->number : -1, c.number);
    if (file) {
      EXPECT_EQ(file->path, std::string("d/") + c.entry);
    }
  }
  // Raw volumes have no header: the named volumes' names give the base.
  RunIdentity raw;
  const VolumeSearch raw_search(raw, true, std::vector<std::string>{"W.002"},
                                std::vector<std::string>{"W.002"});
  EXPECT_EQ(raw_search.directories(), std::set<std::string>{""});
  EXPECT_TRUE(raw_search.takes("", "w.000"));
  EXPECT_FALSE(raw_search.takes("", "REPORT.000"));
  EXPECT_EQ(raw_search.files().at(2), std::vector<std::string>{"W.002"});
  // A run of one volume needs no other file.
  RunIdentity single;
  single.source_name = "REPORT.DOC";
  EXPECT_TRUE(VolumeSearch(single, false, run_paths, named).directories().empty());
}

TEST(RestoreSession, TellsRawVolumesApartOnlyByTheirNames) {
  SessionSettings settings;
  settings.raw = true;
  RestoreSession session(settings);
  const std::size_t numbered = session.add_input("W.001");
  const std::size_t unnumbered = session.add_input("PASTED");
  EXPECT_TRUE(session.wants_bytes(numbered));
  EXPECT_FALSE(session.wants_bytes(unnumbered));
  session.feed(numbered, bytes_of(std::string(64, 'a') + "\n"));
  session.finish(numbered);
  ASSERT_EQ(session.run_count(), 1u);
  const RunReport& report = session.run(0);
  std::vector<std::string> problems;
  for (const Problem& p : report.problems.kept) problems.push_back(format_problem(p));
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "PASTED: cannot tell which volume this is (raw volumes are named NAME.000, NAME.001, ...)",
                "W.000: missing (volume 001 found)"}));

  // One raw input alone is volume 000, whatever its name.
  RestoreSession alone(settings);
  const std::size_t input = alone.add_input("PASTED");
  EXPECT_TRUE(alone.wants_bytes(input));
  alone.feed(input, bytes_of(std::string(64, 'a') + "\n"));
  alone.finish(input);
  ASSERT_EQ(alone.run_count(), 1u);
  EXPECT_EQ(alone.run(0).listing, std::vector<std::string>{"Volume 000: PASTED"});
  EXPECT_TRUE(alone.run(0).problems.empty());
}

// The second pass reads every volume again; what it finds then is named, and nothing is taken
// for restored.
TEST(RestoreSession, ReportsWhatTheSecondPassCannotReadAgain) {
  const std::vector<std::string> volumes = volumes_of("D.BIN", random_bytes(2000, 5), {"/S10", "/N"});
  ASSERT_EQ(volumes.size(), 5u);
  std::string mail;
  for (const std::string& volume : volumes) mail += volume;
  struct Case {
    const char* label;
    std::function<ReadResult(std::uint64_t offset, std::span<std::uint8_t> into)> read;
    std::string problem;
  };
  auto from = [](const std::string& text) {
    return [text](std::uint64_t offset, std::span<std::uint8_t> into) {
      const std::size_t count =
          std::min<std::size_t>(into.size(), text.size() - std::min<std::size_t>(offset, text.size()));
      std::memcpy(into.data(), text.data() + offset, count);
      return ReadResult{count};
    };
  };
  std::string changed = mail;
  changed.erase(changed.find("\r\n", changed.find("letsgo:", 100)) + 7, 1);  // a line one character short
  // clang-format off
  const std::vector<Case> cases = {
      {"as read first", from(mail), ""},
      {"gone", [](std::uint64_t, std::span<std::uint8_t>) { return ReadResult{0, ReadFailure::cannot_open}; },
       "MAIL.TXT: cannot be opened again"},
      {"cut short", from(mail.substr(0, mail.size() / 2)), "MAIL.TXT: changed while it was being read"},
      {"changed", from(changed), "MAIL.TXT: changed while it was being read"},
      {"no longer reachable",
       [](std::uint64_t, std::span<std::uint8_t>) { return ReadResult{0, ReadFailure::cannot_read}; },
       "MAIL.TXT: changed while it was being read"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RestoreSession session;
    const std::size_t input = session.add_input("MAIL.TXT");
    session.feed(input, bytes_of(mail));
    session.finish(input);
    ASSERT_EQ(session.run_count(), 1u);
    ASSERT_TRUE(session.run(0).clean);
    std::uint64_t written = 0;
    const RestoreResult result = session.restore(
        0, "",
        [&](std::size_t, std::uint64_t offset, std::span<std::uint8_t> into) { return c.read(offset, into); },
        [&](std::span<const std::uint8_t> bytes) {
          written += bytes.size();
          return true;
        });
    if (c.problem.empty()) {
      EXPECT_EQ(result.status, Status::restored);
      EXPECT_EQ(written, 2000u);
      continue;
    }
    EXPECT_EQ(result.status, Status::damaged);
    EXPECT_NE(result.closing.find(c.problem + "\n"), std::string::npos) << result.closing;
    EXPECT_TRUE(result.closing.ends_with("problem found; nothing written.\n") ||
                result.closing.ends_with("problems found; nothing written.\n"))
        << result.closing;
  }
}

// A page asks again after a wrong password: each restore starts from the first pass's findings,
// so the right password still gives the file, and a damaged run stays damaged.
TEST(RestoreSession, RestoresARunAgainWithAnotherPassword) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "entry " + std::to_string(i * 31 % 97) + " of the ledger\n";
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"/P", "/L"}, std::vector<std::string>{"/P", "/L", "/N", "/S20"}}) {
    std::string mail;
    for (const std::string& volume : volumes_of("LEDGER.TXT", text, switches)) mail += volume;
    SCOPED_TRACE(mail.substr(0, mail.find('\r')));
    RestoreSession session;
    const std::size_t input = session.add_input("pasted text", InputKind::text);
    session.feed(input, bytes_of(mail));
    session.finish(input);
    ASSERT_EQ(session.run_count(), 1u);
    ASSERT_TRUE(session.run(0).needs_password);
    const Reader reader = [&](std::size_t, std::uint64_t offset, std::span<std::uint8_t> into) {
      const std::size_t count =
          std::min<std::size_t>(into.size(), mail.size() - std::min<std::size_t>(offset, mail.size()));
      std::memcpy(into.data(), mail.data() + offset, count);
      return ReadResult{count};
    };
    const auto restore = [&](std::string_view password, std::string& bytes) {
      bytes.clear();
      return session.restore(0, password, reader, [&](std::span<const std::uint8_t> piece) {
        bytes.append(piece.begin(), piece.end());
        return true;
      });
    };
    std::string bytes;
    const RestoreResult wrong = restore("not the one", bytes);
    EXPECT_EQ(wrong.status, Status::damaged);
    EXPECT_EQ(restore("abc", bytes).status, Status::password_too_short);
    const RestoreResult again = restore("not the one", bytes);
    EXPECT_EQ(again.closing, wrong.closing);
    const RestoreResult right = restore("secret", bytes);
    EXPECT_EQ(right.status, Status::restored) << right.closing;
    EXPECT_TRUE(bytes == text);
    EXPECT_TRUE(session.run(0).problems.empty());
  }
}

// The restored file's name: the header's when it is usable, else the one chosen, and the text
// that says why there is none in the words of the tool or of a page.
TEST(RestoreSession, NamesTheOutputOrSaysWhyItCannot) {
  const NameChoice page{"Save as", "type a name in Save as"};
  struct Case {
    const char* header;  // the name quil was given
    std::optional<std::string> chosen;
    std::optional<std::string> name;
    const char* tool_text;  // empty when there is a name
    const char* page_text;
  };
  const Case cases[] = {
      {"report.doc", std::nullopt, "REPORT.DOC", "", ""},
      {"report.doc", "../b/keep.txt", "keep.txt", "", ""},
      {"-rf", std::nullopt, std::nullopt, "No usable file name in the header: -RF (give /F<name>)\n",
       "No usable file name in the header: -RF (type a name in Save as)\n"},
      {"-rf", "-rf", "-rf", "", ""},
      {"report.doc", "a/..", std::nullopt, "No usable file name in /F: a/.. (give /F<name>)\n",
       "No usable file name in Save as: a/.. (type a name in Save as)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " " + c.chosen.value_or("(none)"));
    RestoreSession session;
    const std::size_t input = session.add_input("pasted text", InputKind::text);
    session.feed(input, bytes_of(volumes_of(c.header, "some bytes", {}).at(0)));
    session.finish(input);
    ASSERT_EQ(session.run_count(), 1u);
    EXPECT_EQ(session.output_name(0, c.chosen), c.name);
    if (!c.name) {
      EXPECT_EQ(session.unusable_name_text(0, c.chosen), c.tool_text);
      EXPECT_EQ(session.unusable_name_text(0, c.chosen, page), c.page_text);
    }
  }
}

}  // namespace

namespace {

// A sink with a small buffer of its own, lent out as room; its size is no multiple of a line's
// 48 bytes, so lines also end up across its end.
class SmallRoomSink final : public quil::ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    empty_buffer();
    bytes_.append(bytes.begin(), bytes.end());
    return works;
  }
  std::span<std::uint8_t> room() override {
    if (used_ == buffer_.size()) empty_buffer();
    return std::span(buffer_).subspan(used_);
  }
  bool commit(std::size_t count) override {
    used_ += count;
    return works;
  }
  const std::string& bytes() {
    empty_buffer();
    return bytes_;
  }
  bool works = true;

 private:
  void empty_buffer() {
    bytes_.append(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ = 0;
  }
  std::array<std::uint8_t, 1000> buffer_{};
  std::size_t used_ = 0;
  std::string bytes_;
};

struct RunRestored {
  Status status = Status::restored;
  std::string closing;
  std::string bytes;
  bool early = false;
};

// Every run of the mail, restored as the tool does, with or without the run decoded while it is
// read; the password is "secret".
std::vector<RunRestored> restore_runs(const std::string& mail, SmallRoomSink* early) {
  RestoreSession session;
  int opened = 0;
  if (early) {
    session.decode_while_reading([&](const RunIdentity&, std::size_t) -> quil::ByteSink* {
      ++opened;
      return early;
    });
  }
  const std::size_t input = session.add_input("MAIL.TXT");
  for (std::size_t at = 0; at < mail.size(); at += 777) {
    session.feed(input, bytes_of(mail).subspan(at, std::min<std::size_t>(777, mail.size() - at)));
  }
  session.finish(input);
  EXPECT_LE(opened, 1);
  const Reader reader = [&](std::size_t, std::uint64_t offset, std::span<std::uint8_t> into) {
    const std::size_t count =
        std::min<std::size_t>(into.size(), mail.size() - std::min<std::size_t>(offset, mail.size()));
    std::memcpy(into.data(), mail.data() + offset, count);
    return ReadResult{count};
  };
  std::vector<RunRestored> runs;
  for (std::size_t r = 0; r < session.run_count(); ++r) {
    RunRestored run;
    if (early && session.restored_while_reading(r)) {
      run.early = true;
      run.bytes = early->bytes();
    } else {
      const RestoreResult result =
          session.restore(r, "secret", reader, [&](std::span<const std::uint8_t> piece) {
            run.bytes.append(piece.begin(), piece.end());
            return true;
          });
      run.status = result.status;
      run.closing = result.closing;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

std::string joined(const std::vector<std::string>& volumes, std::initializer_list<std::size_t> order) {
  std::string text;
  for (std::size_t v : order) text += volumes.at(v);
  return text;
}

// Each body line after its volume's header line gets `prefix`, as a reply quotes a mail.
std::string quoted(const std::string& volume, const std::string& prefix) {
  std::string text;
  std::size_t at = 0;
  while (at < volume.size()) {
    const std::size_t end = volume.find('\n', at) + 1;
    text += prefix + volume.substr(at, end - at);
    at = end;
  }
  return text;
}

// Each line of the volume with blanks after it and a blank line after it, as mail may add them.
std::string spread(const std::string& volume) {
  std::string text;
  std::size_t at = 0;
  while (at < volume.size()) {
    const std::size_t end = volume.find("\r\n", at);
    text += volume.substr(at, end - at) + " \t \r\n\r\n";
    at = end + 2;
  }
  return text;
}

// The volume's CR LF line ends as `line_end`.
std::string with_line_ends(const std::string& volume, const std::string& line_end) {
  std::string text;
  std::size_t at = 0;
  while (at < volume.size()) {
    const std::size_t end = volume.find("\r\n", at);
    text += volume.substr(at, end - at) + line_end;
    at = end + 2;
  }
  return text;
}

// Decoded while it is read, a run gives exactly what the second pass gives, and the early bytes
// are used only where the run is whole and was read in order; everywhere else the usual restore
// tells what it always tells.
TEST(RestoreSession, UsesARunDecodedWhileReadOnlyWhenItIsWhole) {
  const std::string data = random_bytes(5000, 3);  // its last line is short
  const std::string text = packable_text(20000, 4);
  const std::vector<std::string> plain = volumes_of("A.BIN", data, {});
  const std::vector<std::string> split = volumes_of("A.BIN", data, {"/S20"});
  const std::vector<std::string> numbered = volumes_of("A.BIN", data, {"/N", "/S60"});
  const std::vector<std::string> packed = volumes_of("T.TXT", text, {"/L", "/N"});
  const std::vector<std::string> crypt = volumes_of("A.BIN", data, {"/P"});
  ASSERT_GE(split.size(), 3u);
  ASSERT_GE(numbered.size(), 2u);

  // Two body lines of a numbered volume swapped: every line passes the scan, only their numbers
  // tell.
  std::string swapped = numbered[0];
  {
    const std::size_t first = swapped.find('\n') + 1;
    const std::size_t second = swapped.find('\n', first) + 1;
    const std::size_t third = swapped.find('\n', second) + 1;
    swapped = swapped.substr(0, first) + swapped.substr(second, third - second) +
              swapped.substr(first, second - first) + swapped.substr(third);
  }
  std::string bad_character = split[1];
  bad_character[bad_character.find('\n') + 5] = '!';

  struct Case {
    const char* label;
    std::string mail;
    std::vector<bool> early;            // by run
    std::vector<std::string> expected;  // each run's bytes, when it is restored
  };
  // clang-format off
  const Case cases[] = {
      {"one volume", plain[0], {true}, {data}},
      {"split, in order", joined(split, {0, 1, 2, 3, 4, 5}), {true}, {data}},
      {"split, out of order", joined(split, {1, 0, 2, 3, 4, 5}), {false}, {data}},
      {"a volume twice", joined(split, {0, 1, 1, 2, 3, 4, 5}), {false}, {data}},
      {"a character outside the alphabet", split[0] + bad_character + joined(split, {2, 3, 4, 5}), {false}, {}},
      {"numbered", joined(numbered, {0, 1}), {true}, {data}},
      {"numbered, two lines swapped", swapped + numbered[1], {false}, {}},
      {"packed and numbered", packed[0], {true}, {text}},
      {"enciphered", crypt[0], {false}, {data}},
      {"quoted", quoted(plain[0], "> "), {true}, {data}},
      {"blank lines and trailing blanks added", spread(split[0]) + joined(split, {1, 2, 3, 4, 5}), {true}, {data}},
      {"LF and CR line ends", with_line_ends(split[0], "\n") + with_line_ends(split[1], "\r") +
                                  joined(split, {2, 3, 4, 5}), {true}, {data}},
      {"two runs, the first whole", plain[0] + packed[0], {true, false}, {data, text}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<RunRestored> usual = restore_runs(c.mail, nullptr);
    SmallRoomSink sink;
    const std::vector<RunRestored> early = restore_runs(c.mail, &sink);
    ASSERT_EQ(early.size(), usual.size());
    ASSERT_EQ(early.size(), c.early.size());
    for (std::size_t r = 0; r < early.size(); ++r) {
      SCOPED_TRACE("run " + std::to_string(r));
      EXPECT_EQ(early[r].early, c.early[r]);
      EXPECT_EQ(early[r].status, usual[r].status);
      EXPECT_EQ(early[r].closing, usual[r].closing);
      if (usual[r].status == Status::restored) {
        EXPECT_TRUE(early[r].bytes == usual[r].bytes);
        if (r < c.expected.size()) {
          EXPECT_TRUE(usual[r].bytes == c.expected[r]);
        }
      }
    }
    if (c.expected.empty()) {
      EXPECT_EQ(usual.at(0).status, Status::damaged);
    }
  }

  // A sink that fails leaves the run to the usual restore.
  SmallRoomSink failing;
  failing.works = false;
  const std::vector<RunRestored> after_failure = restore_runs(plain[0], &failing);
  ASSERT_EQ(after_failure.size(), 1u);
  EXPECT_FALSE(after_failure[0].early);
  EXPECT_EQ(after_failure[0].status, Status::restored);
  EXPECT_TRUE(after_failure[0].bytes == data);
}

}  // namespace
