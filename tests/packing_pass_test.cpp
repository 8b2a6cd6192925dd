// quil with /L: end-to-end runs (which file gets encoded, the console text, the temporary file),
// and the pass itself on memory with each of its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front/memory_input.h"
#include "front/packing_pass.h"
#include "lzw/lzw.h"
#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

// Runs quil with /L in scratch directories and compares exit status, console text, directory
// listing and volume bytes with what is expected, then calls packing_pass directly on in-memory
// sources and stores that can be made to fail. An expected volume is built in two steps:
// packed_form packs the source with lzw_pack, and plain_volume has quil encode those bytes without
// /L and puts in the flags that /L should give. The volume checks therefore show which bytes
// reached the encoder and under which header, not that the encoding itself is right. The packed
// bytes are checked on their own in the first test, by unpacking them again.
constexpr char kTemp[] = "TARVOTMP.$$$";

// EXPECT is used because the ASSERT macros need a function that returns void. A failed pack is
// recorded as a test failure, and whatever the sink received is still returned.
std::string packed_form(const std::string& source) {
  const std::vector<std::uint8_t> bytes(source.begin(), source.end());
  SpanSource input(bytes);
  VectorSink packed;
  auto state = std::make_unique<PackerState>();
  auto io = std::make_unique<PackerIo>();
  io->source = &input;
  io->packed_sink = &packed;
  EXPECT_TRUE(lzw_pack(*state, *io));
  return std::string(packed.bytes().begin(), packed.bytes().end());
}

// The volume that quil writes without /L for a file named `name` holding `content`, with the
// header's flags replaced by `flags`.
std::string plain_volume(const std::string& name, const std::string& content,
                         const std::vector<std::string>& switches, const std::string& flags) {
  // A directory of its own keeps this helper run away from the files and listings of the calling
  // test.
  ScratchDir dir;
  write_bytes(dir / name, content);
  std::vector<std::string> args = {name};
  args.insert(args.end(), switches.begin(), switches.end());
  const RunResult r = run_quil(args, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  std::string upper = name;
  // toupper is undefined for negative values, so each char passes through unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "headers.h" gives the base HEADERS. A name without a dot is taken whole, since find then
  // returns npos.
  const std::string base = upper.substr(0, upper.find('.'));
  std::string volume = read_bytes(dir / (base + ".000"));
  const std::string header = "letsgo:" + upper + ":000";
  const std::size_t end = volume.find("\r\n");
  // Everything before the first CR LF is dropped, including flags that the helper run wrote
  // itself, so `flags` must bring its own leading colon: ":L" gives "letsgo:HEADERS.H:000:L".
  // Without a CR LF in the volume, substr throws.
  return header + flags + volume.substr(end);
}

// crlf is applied to the fixed pieces only; the two names go in as given, so callers pass them in
// the upper case that quil shows.
std::string kept_output(const std::string& shown, const std::string& target) {
  return banner() + "Source file: " + shown + crlf("\nInvoking LZW compression...\nTarget file: ") + target +
         crlf("\n\nDone!\n");
}

std::string fallback_output(const std::string& shown, const std::string& target) {
  return banner() + "Source file: " + shown +
         crlf("\nInvoking LZW compression...\nPacking ratio is not effective, unpacking...\nTarget file: ") +
         target + crlf("\n\nDone!\n");
}

// Makes text that packs well, because only two numbers change from round to round. As 37 and 101
// have no common factor, a pair of them comes back after 3737 rounds. The last line is cut so that
// the size is exact.
std::string c_text(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    out += "#include <sys/types" + std::to_string(i % 37) + ".h>\nextern int f" + std::to_string(i % 101) +
           "(const char *name, unsigned long size);\n";
  }
  out.resize(size);
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  // Directory order is unspecified. Sorting by byte value puts capitals first, so A.000,
  // TARVOTMP.$$$, a.h is the order the expected lists must follow.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PackingPass, PackedFileIsEncodedWhenShorter) {
  const std::string source = c_text(50000);
  const std::string packed = packed_form(source);
  // The premise of the test: if this text did not shrink, the run would fall back and the checks
  // below would be about something else.
  ASSERT_LT(packed.size(), source.size());
  ScratchDir dir;
  write_bytes(dir / "headers.h", source);
  // The switch is in lower case here and in upper case in the other tests, so both spellings are
  // covered.
  const RunResult r = run_quil({"headers.h", "/l"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kept_output("HEADERS.H", "HEADERS.000"));
  EXPECT_EQ(read_bytes(dir / "HEADERS.000"), plain_volume("headers.h", packed, {}, ":L"));
  // Comparing the full listing catches a leftover temporary under whatever name, not just kTemp.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"HEADERS.000", "headers.h"}));

  // The packed bytes are what the unpacker turns back into the source.
  LzwUnpacker unpacker;
  std::string unpacked;
  // Appending makes the result independent of how many pieces the unpacker hands out.
  const auto emit = [&](std::span<const std::uint8_t> bytes) { unpacked.append(bytes.begin(), bytes.end()); };
  const std::vector<std::uint8_t> bytes(packed.begin(), packed.end());
  EXPECT_EQ(unpacker.feed(bytes, emit), UnpackResult::ok);
  EXPECT_EQ(unpacker.finish(), UnpackResult::ok);
  EXPECT_EQ(unpacked, source);
}

// The plan measures the packed file, so the size field of a numbered run is the packed length,
// and splitting and ciphering work on packed bytes too.
TEST(PackingPass, NumberedSplitRunCarriesThePackedLength) {
  const std::string source = c_text(20000);
  const std::string packed = packed_form(source);
  ScratchDir dir;
  write_bytes(dir / "h.txt", source);
  const RunResult r = run_quil({"h.txt", "/N", "/L", "/S1000"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  // The helper run gets the packed bytes as its file along with the same /N and /S1000, so line
  // numbers and the split point must fall on the same packed byte. Just the first volume is
  // compared.
  EXPECT_EQ(read_bytes(dir / "H.000"),
            plain_volume("h.txt", packed, {"/N", "/S1000"}, ":L:N:" + std::to_string(packed.size())));
}

// Equal lengths keep the packed file: ABABABA packs into 7 bytes.
TEST(PackingPass, PackedFileAsLongAsTheSourceIsKept) {
  // Pins the boundary, 7 bytes against 7. If the packed length moved, the run would no longer test
  // a tie.
  ASSERT_EQ(packed_form("ABABABA").size(), 7u);
  ScratchDir dir;
  write_bytes(dir / "ab.txt", "ABABABA");
  const RunResult r = run_quil({"ab.txt", "/L"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kept_output("AB.TXT", "AB.000"));
  EXPECT_EQ(read_bytes(dir / "AB.000"), plain_volume("ab.txt", packed_form("ABABABA"), {}, ":L"));
  EXPECT_FALSE(fs::exists(dir / kTemp));
}

// Empty and random sources fall back: the source is read again from its start and encoded as
// without /L, and no temporary of the run stays behind; someone's TARVOTMP.$$$ stays as it was.
TEST(PackingPass, FallsBackWhenPackingDoesNotPay) {
  const struct {
    const char* name;
    std::string source;
    bool temp_before;
  } cases[] = {
      {"empty", "", false},
      {"random", random_bytes(30000, 5), false},
      {"one byte", "A", false},
      {"random, old temp file", random_bytes(3000, 6), true},
  };
  // Longer than the source it is used with, so truncating, overwriting or appending to the old
  // file would show in the comparison.
  const std::string someones = random_bytes(100000, 1);
  for (const auto& c : cases) {
    ScratchDir dir;
    write_bytes(dir / "data.bin", c.source);
    if (c.temp_before) write_bytes(dir / kTemp, someones);
    const RunResult r = run_quil({"data.bin", "/L"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.output, fallback_output("DATA.BIN", "DATA.000")) << c.name;
    // The pass has already read the source when it gives up. A volume equal to the plain one, with
    // no flags in its header, shows that encoding began again at the first byte.
    EXPECT_EQ(read_bytes(dir / "DATA.000"), plain_volume("data.bin", c.source, {}, "")) << c.name;
    std::vector<std::string> names = {"DATA.000", "data.bin"};
    // Position 1 keeps the list sorted: DATA.000, TARVOTMP.$$$, data.bin.
    if (c.temp_before) names.insert(names.begin() + 1, kTemp);
    EXPECT_EQ(names_in(dir.path()), names) << c.name;
    if (c.temp_before) {
      // EXPECT_TRUE on the comparison keeps 100000 random bytes out of a failure message.
      EXPECT_TRUE(read_bytes(dir / kTemp) == someones) << c.name;
    }
  }
}

// The packed file is the run's own: an existing TARVOTMP.$$$ is neither used nor removed.
TEST(PackingPass, ExistingTempFileIsLeftAlone) {
  const std::string source = c_text(10000);
  const std::string someones = random_bytes(200000, 2);
  ScratchDir dir;
  write_bytes(dir / "a.h", source);
  write_bytes(dir / kTemp, someones);
  const RunResult r = run_quil({"a.h", "/L"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(dir / "A.000"), plain_volume("a.h", packed_form(source), {}, ":L"));
  EXPECT_TRUE(read_bytes(dir / kTemp) == someones);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.000", kTemp, "a.h"}));
}

// A failure after the pass has kept the packed file leaves no trace of it either.
TEST(PackingPass, KeptPackedFileGoesWithALaterFailure) {
  const std::string source = c_text(10000);
  ScratchDir dir;
  write_bytes(dir / "a.h", source);
  // A directory with the volume's name makes opening the volume fail, which happens after packing
  // is over. It is also the A.000 in the listing below.
  fs::create_directory(dir / "A.000");
  const RunResult r = run_quil({"a.h", "/L"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.000", "a.h"}));
}

TEST(PackingPass, FailuresOfTheTempFileAndTheSource) {
  const struct {
    const char* name;
    // The source of 5000 bytes is written by the test before the limited run starts, so the limit
    // strikes the packed file.
    std::uint64_t file_size_limit;  // a disk that fills up; 0: none
    std::string argument;
    std::string shown;
    std::string message;
    int status;
  } cases[] = {
      {"temp file cannot be written", 1000, "a.h", "A.H", "\n\nUnable to write temp file!", 200},
      {"source cannot be read", 0, "", "", "", 2},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_bytes(dir / "a.h", c_text(5000));
    std::string argument = c.argument, shown = c.shown, message = c.message;
    std::string progress = "\nInvoking LZW compression...";
    // An empty argument marks the row whose path depends on the scratch directory and so can be
    // built only inside the loop. A relative path also avoids a leading '/', with which switches
    // begin.
    if (argument.empty()) {
      // Reading /proc/self/mem from offset 0 fails, though opening it succeeds. Its size says
      // nothing, so it is read through before the pass begins.
      argument = fs::relative("/proc/self/mem", dir.path()).string();
      shown = argument;
      for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      message = "\n\nUnable to read source file: " + shown;
      // The run ends before the pass starts, so the line announcing compression must be absent.
      progress.clear();
    }
    const RunResult r =
        run_quil({argument, "/L"}, {.directory = dir.path(), .file_size_limit = c.file_size_limit});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, banner() + "Source file: " + shown + crlf(progress + message)) << c.name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.h"}) << c.name;
  }
}

TEST(PackingPass, WithoutTheSwitchNoTempFileIsTouched) {
  ScratchDir dir;
  write_bytes(dir / "a.h", c_text(5000));
  write_bytes(dir / kTemp, "keep me");
  const RunResult r = run_quil({"a.h"}, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(dir / kTemp), "keep me");
}

// ---- the pass itself, on memory --------------------------------------------------------------

// Bytes in memory whose reading or measuring can be made to fail.
class FaultyInput : public KeptInput {
 public:
  explicit FaultyInput(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  // The fault flags are public and read at each call, so a test can set them after construction.
  bool read_fails = false;
  bool length_fails = false;
  std::ptrdiff_t read(std::span<std::uint8_t> into) override { return read_fails ? -1 : bytes_.read(into); }
  std::optional<std::uint64_t> length() override {
    if (length_fails) return std::nullopt;
    return bytes_.length();
  }
  bool rewind() override { return bytes_.rewind(); }

 private:
  MemoryInput bytes_;
};

// A store whose every step can be made to fail.
class FaultyStore : public PackedStore {
 public:
  bool create_fails = false, write_fails = false, finish_fails = false, length_fails = false;
  // A count rather than a flag, so that a second discard would be noticed too.
  int discarded = 0;
  bool create() override { return !create_fails; }
  // The bytes are stored even when the write is reported as failed; the result alone carries the
  // fault.
  bool write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return !write_fails;
  }
  // Builds the readable side from the bytes written so far and hands it the length fault.
  // length_fails must therefore be set before this call, and packed() may be used only after it,
  // since it dereferences the optional.
  bool finish() override {
    input_.emplace(bytes_);
    input_->length_fails = length_fails;
    return !finish_fails;
  }
  KeptInput& packed() override { return *input_; }
  void discard() override { ++discarded; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<FaultyInput> input_;
};

TEST(PackingPass, EachFailureOfTheStoreOrTheSource) {
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*fault)(FaultyInput&, FaultyStore&);
    Status status;
    const char* text;
  } cases[] = {
      {"no store", [](FaultyInput&, FaultyStore& s) { s.create_fails = true; }, Status::cannot_create_temp,
       "\n\nUnable to create temp file!"},
      {"a write fails", [](FaultyInput&, FaultyStore& s) { s.write_fails = true; }, Status::cannot_write_temp,
       "\n\nUnable to write temp file!"},
      {"the last bytes fail", [](FaultyInput&, FaultyStore& s) { s.finish_fails = true; },
       Status::cannot_write_temp, "\n\nUnable to write temp file!"},
      {"the packed length is unknown", [](FaultyInput&, FaultyStore& s) { s.length_fails = true; },
       Status::cannot_write_temp, "\n\nUnable to write temp file!"},
      {"the source cannot be read", [](FaultyInput& i, FaultyStore&) { i.read_fails = true; },
       Status::cannot_read_source, "\n\nUnable to read source file: SRC\x01.TXT"},
      {"the source length is unknown", [](FaultyInput& i, FaultyStore&) { i.length_fails = true; },
       Status::cannot_read_source, "\n\nUnable to read source file: SRC\x01.TXT"},
  };
  const std::string text = c_text(5000);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  for (const auto& c : cases) {
    FaultyInput source(bytes);
    FaultyStore store;
    c.fault(source, store);
    SwitchSet switches;
    switches.pack_on = 1;
    ConsoleTranscript console;
    EXPECT_EQ(packing_pass(source, store, switches, "SRC\x01.TXT", console), c.status) << c.name;
    std::string expected = std::string("\nInvoking LZW compression...") + c.text;
    // The source name holds the control character 1, which the console must show as '?'. The rows
    // whose text lacks it are left unchanged by the replacement.
    std::replace(expected.begin(), expected.end(), '\x01', '?');
    EXPECT_EQ(console.all(), expected) << c.name;
    // When create fails there is nothing to discard; each later failure must discard the store
    // exactly once.
    EXPECT_EQ(store.discarded, c.status == Status::cannot_create_temp ? 0 : 1) << c.name;
    // A failure leaves the switch as it was, unlike a fallback, which sets it to 0.
    EXPECT_EQ(switches.pack_on, 1) << c.name;
  }
}

// Kept or fallen back, the kept input is at its first byte afterwards.
TEST(PackingPass, KeptInputStartsAtItsFirstByte) {
  // One text that shrinks and one that does not, to go through both outcomes.
  for (const std::string& text : {c_text(5000), random_bytes(5000, 9)}) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    MemoryInput source(bytes);
    MemoryPackedStore store;
    SwitchSet switches;
    switches.pack_on = 1;
    ConsoleTranscript console;
    ASSERT_EQ(packing_pass(source, store, switches, "A", console), Status::ok);
    const std::string packed = packed_form(text);
    const bool kept = packed.size() <= text.size();
    // The switch is also the pass's answer to its caller: 1 means encode the packed bytes, 0 means
    // encode the source.
    EXPECT_EQ(switches.pack_on, kept ? 1 : 0);
    // The cast gives both arms the type KeptInput&, so the conditional yields a reference to the
    // chosen object.
    KeptInput& input = kept ? store.packed() : static_cast<KeptInput&>(source);
    std::vector<std::uint8_t> first(4);
    ASSERT_EQ(input.read(first), 4);
    const std::string& expected = kept ? packed : text;
    EXPECT_EQ(std::string(first.begin(), first.end()), expected.substr(0, 4));
    // Asked after four bytes were read, so the length must be the whole one and not what remains.
    EXPECT_EQ(input.length(), expected.size());
    if (!kept) {
      EXPECT_TRUE(store.bytes().empty());
    }
  }
}

}  // namespace
}  // namespace quil::test
