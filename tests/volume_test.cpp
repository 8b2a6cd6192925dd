// The volume plan, the names and the volume writer on memory: the plan's examples, the /S text,
// the 8.3 names, the volume numbers, and each of the writer's decisions and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codec/keystream.h"
#include "volume/memory_volumes.h"
#include "volume/volume.h"

namespace quil {
namespace {

TEST(PlanVolumes, Examples) {
  struct Case {
    std::uint32_t length;
    const char* split_text;  // nullptr: no /S
    bool split;
    std::uint32_t volume_bytes, volume_count, last_volume_bytes;
  } cases[] = {
      {1000, nullptr, false, 1000, 1, 1000}, {1000, "10", true, 480, 3, 40},
      {240, "5", false, 240, 1, 240},        {241, "5", true, 240, 2, 1},
      {480, "5", true, 240, 2, 240},         {0, "5", false, 0, 1, 0},
      {100000, "2K", true, 1536, 66, 160},   {100000, "2k", true, 1536, 66, 160},
      {0, nullptr, false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    const VolumePlan plan =
        plan_volumes(c.length, c.split_text != nullptr, c.split_text ? c.split_text : "", false);
    SCOPED_TRACE(std::to_string(c.length) + " / " + (c.split_text ? c.split_text : "none"));
    EXPECT_EQ(plan.input_length, c.length);
    EXPECT_EQ(plan.split, c.split);
    EXPECT_EQ(plan.volume_bytes, c.volume_bytes);
    EXPECT_EQ(plan.volume_count, c.volume_count);
    EXPECT_EQ(plan.last_volume_bytes, c.last_volume_bytes);
    if (c.split) {
      EXPECT_EQ((plan.volume_count - 1) * plan.volume_bytes + plan.last_volume_bytes, c.length);
    }
  }
}

TEST(PlanVolumes, SizeTextOnlyWhenNumbered) {
  EXPECT_STREQ(plan_volumes(0, false, "", true).size_text.data(), "0");
  EXPECT_STREQ(plan_volumes(4294967295u, false, "", true).size_text.data(), "4294967295");
  EXPECT_STREQ(plan_volumes(1000, false, "", false).size_text.data(), "");
}

// Only 1 to 10 digits with an optional K make a line count; every other text gives 0, which the
// front end refuses.
TEST(SplitText, DigitsAndAnOptionalKOnly) {
  // clang-format off
  struct Case {
    const char* text;
    std::int32_t lines;
  } cases[] = {
      {"10", 10},          {"10K", 160},        {"100k", 1600},      {"2k", 32},
      {"0000000010", 10},  {"89478485", 89478485}, {"5592405K", 89478480},
      {"1", 1},            {"1K", 16},
      // not a plain count
      {"", 0},             {"K", 0},            {"0", 0},            {"0K", 0},
      {"-0", 0},           {"-5", 0},           {"+7", 0},           {" 3", 0},
      {"12X", 0},          {"1K5", 0},          {"10abc", 0},        {"1.5K", 0},
      {"10KK", 0},         {"00000000010", 0},
      // beyond 32 bits of bytes per volume, or of the count itself
      {"89478486", 0},     {"5592406K", 0},     {"268435456", 0},    {"268435456K", 0},
      {"4294967296", 0},   {"4294967297", 0},   {"9999999999", 0},   {"9999999999K", 0},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(StripDirectory, FileNamePartIn83Form) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\WORK\\REPORT.DOC", "REPORT.DOC"},
      {"REPORT.DOC", "REPORT.DOC"},
      {"./DOCS/REPORT.DOC", "REPORT.DOC"},
      {"A:README.TXT", "A:README.TXT"},
      {"README", "README"},
      {"QUARTERLY-REPORT.PDF", "QUARTERL.PDF"},
      {"ARCHIVE.TAR.GZIP", "ARCHIVE.TAR"},
      {"ABCDEFGHIJ", "ABCDEFGH"},
      {"ABCDEFGHI.TXT", "ABCDEFGH.TXT"},
      {"AB.CDEFGHI", "AB.CDEFGHI"},
      {"DIR/", ""},
      // Bytes that are no printable ASCII become '_', one for one, cut or not.
      {"A\nB.TXT", "A_B.TXT"},
      {"CAF\xC3\xA9.TXT", "CAF__.TXT"},
      {"X\x1B[2J\x7F.DOC", "X_[2J_.DOC"},
      {"\xC3\xA9T\xC3\xA9-REPORT.PDF", "__T__-RE.PDF"},
  };
  for (const Case& c : cases) {
    char name[13];
    strip_directory(name, c.path);
    EXPECT_STREQ(name, c.name) << c.path;
  }
}

TEST(NextVolumeNumber, CarriesThroughTheDigitsUpTo999) {
  struct Case {
    const char* from;
    const char* to;
    bool advanced;
  } cases[] = {{"000", "001", true}, {"009", "010", true}, {"099", "100", true},
               {"998", "999", true}, {"419", "420", true}, {"999", "999", false}};
  for (const Case& c : cases) {
    char digits[4];
    std::memcpy(digits, c.from, 4);
    EXPECT_EQ(next_volume_number(digits), c.advanced) << c.from;
    EXPECT_STREQ(digits, c.to);
  }
}

// ---- the writer on memory ---------------------------------------------------------------------

// Volumes in memory, of which one step can be made to fail: the volume `fail_at` (counted from 0)
// cannot be begun, written (its n-th write, counted from 0, fails) or kept, or placing fails.
class FaultyVolumes : public VolumeSinks {
 public:
  enum class Step { none, begin, write, keep, place };
  FaultyVolumes(Step step = Step::none, std::size_t fail_at = 0, std::size_t failing_write = 0)
      : step_(step), fail_at_(fail_at), failing_write_(failing_write) {}

  ByteSink* begin_volume(std::string_view name) override {
    begun.emplace_back(name);
    if (step_ == Step::begin && begun.size() - 1 == fail_at_) return nullptr;
    sink_ = Sink{this, step_ == Step::write && begun.size() - 1 == fail_at_};
    return &sink_;
  }
  VolumeOutcome keep_volume() override {
    if (step_ == Step::keep && begun.size() - 1 == fail_at_) return VolumeOutcome::cannot_write;
    kept.push_back(begun.back());
    return VolumeOutcome::written;
  }
  void drop_volume() override { dropped.push_back(begun.back()); }
  std::optional<std::string> place_volumes() override {
    if (step_ == Step::place) return kept.at(fail_at_);
    placed = true;
    return std::nullopt;
  }

  std::vector<std::string> begun, kept, dropped;
  bool placed = false;

 private:
  struct Sink : ByteSink {
    Sink() = default;
    Sink(FaultyVolumes* owner, bool failing) : owner_(owner), failing_(failing) {}
    bool write(std::span<const std::uint8_t>) override {
      return !(failing_ && writes_++ == owner_->failing_write_);
    }
    FaultyVolumes* owner_ = nullptr;
    bool failing_ = false;
    std::size_t writes_ = 0;
  };
  Step step_;
  std::size_t fail_at_;
  std::size_t failing_write_;
  Sink sink_;
};

// A source of `size` bytes that fails its read number `failing_read` (counted from 0), if any.
class CountedSource : public ByteSource {
 public:
  CountedSource(std::size_t size, std::optional<std::size_t> failing_read = std::nullopt)
      : left_(size), failing_read_(failing_read) {}
  std::ptrdiff_t read(std::span<std::uint8_t> into) override {
    if (failing_read_ && reads_++ == *failing_read_) return -1;
    const std::size_t n = std::min(left_, into.size());
    std::fill_n(into.begin(), n, std::uint8_t{'x'});
    left_ -= n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::size_t left_;
  std::optional<std::size_t> failing_read_;
  std::size_t reads_ = 0;
};

TEST(WriteVolumes, EachDecisionAndFailure) {
  using Step = FaultyVolumes::Step;
  // clang-format off
  const struct {
    const char* what;
    const char* source_path;
    std::uint32_t plan_bytes;  // the input's length as the plan has it
    std::size_t source_bytes;  // what the source holds
    const char* split_text;    // nullptr: no /S
    Step step;
    std::size_t fail_at, failing_write;
    std::optional<std::size_t> failing_read;
    VolumeOutcome outcome;
    const char* volume;
    std::vector<std::string> begun, kept, dropped;
    bool placed;
  } cases[] = {
      {"three volumes", "C:\\WORK\\REPORT.DOC", 1000, 1000, "10", Step::none, 0, 0, {}, VolumeOutcome::written, "",
       {"REPORT.000", "REPORT.001", "REPORT.002"}, {"REPORT.000", "REPORT.001", "REPORT.002"}, {}, true},
      {"the second volume takes the source's name", "REPORT.001", 1000, 1000, "10", Step::none, 0, 0, {},
       VolumeOutcome::same_name, "REPORT.001", {"REPORT.000"}, {"REPORT.000"}, {}, false},
      {"1001 volumes", "A.B", 48001, 48001, "1", Step::none, 0, 0, {}, VolumeOutcome::too_many_volumes, "",
       {}, {}, {}, false},
      {"a volume cannot be made", "A.B", 1000, 1000, "10", Step::begin, 1, 0, {}, VolumeOutcome::cannot_create, "A.001",
       {"A.000", "A.001"}, {"A.000"}, {}, false},
      {"the header cannot be written", "A.B", 1000, 1000, "10", Step::write, 0, 0, {}, VolumeOutcome::cannot_write, "A.000",
       {"A.000"}, {}, {"A.000"}, false},
      {"a body line cannot be written", "A.B", 1000, 1000, "10", Step::write, 2, 1, {}, VolumeOutcome::cannot_write,
       "A.002", {"A.000", "A.001", "A.002"}, {"A.000", "A.001"}, {"A.002"}, false},
      {"the trailer cannot be written", "A.B", 1000, 1000, "10", Step::write, 0, 2, {}, VolumeOutcome::cannot_write, "A.000",
       {"A.000"}, {}, {"A.000"}, false},
      {"a volume cannot be kept", "A.B", 1000, 1000, "10", Step::keep, 1, 0, {}, VolumeOutcome::cannot_write, "A.001",
       {"A.000", "A.001"}, {"A.000"}, {}, false},
      {"the volumes cannot take their names", "A.B", 1000, 1000, "10", Step::place, 2, 0, {}, VolumeOutcome::cannot_create,
       "A.002", {"A.000", "A.001", "A.002"}, {"A.000", "A.001", "A.002"}, {}, false},
      {"a read fails", "A.B", 1000, 1000, "10", Step::none, 0, 0, 1, VolumeOutcome::cannot_read, "",
       {"A.000", "A.001"}, {"A.000"}, {"A.001"}, false},
      {"the source ends early", "A.B", 1000, 999, nullptr, Step::none, 0, 0, {}, VolumeOutcome::cannot_read, "",
       {"A.000"}, {}, {"A.000"}, false},
      {"the source grew", "A.B", 1000, 1001, "10", Step::none, 0, 0, {}, VolumeOutcome::cannot_read, "",
       {"A.000", "A.001", "A.002"}, {"A.000", "A.001", "A.002"}, {}, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CodecState codec;
    SwitchSet switches;
    const VolumePlan plan =
        plan_volumes(c.plan_bytes, c.split_text != nullptr, c.split_text ? c.split_text : "", false);
    CountedSource source(c.source_bytes, c.failing_read);
    FaultyVolumes volumes(c.step, c.fail_at, c.failing_write);
    ConsoleTranscript console;
    const VolumeResult result = write_volumes(codec, switches, plan, source, c.source_path, volumes, console);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.volume, c.volume);
    EXPECT_EQ(volumes.begun, c.begun);
    EXPECT_EQ(volumes.kept, c.kept);
    EXPECT_EQ(volumes.dropped, c.dropped);
    EXPECT_EQ(volumes.placed, c.placed);
    std::string targets;
    for (const std::string& name : volumes.begun) targets += "\nTarget file: " + name;
    if (result.outcome == VolumeOutcome::same_name) targets += "\nTarget file: " + result.volume;
    EXPECT_EQ(console.all(), targets);
  }
}

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// A source whose views, of sizes taken in turn from `views`, stand for a buffer of its own.
class ViewedSource : public SpanSource {
 public:
  ViewedSource(std::span<const std::uint8_t> bytes, std::vector<std::size_t> views)
      : SpanSource(bytes), bytes_(bytes), views_(std::move(views)) {}
  std::ptrdiff_t read(std::span<std::uint8_t> into) override {
    const std::ptrdiff_t n = SpanSource::read(into);
    at_ += static_cast<std::size_t>(n);
    return n;
  }
  std::span<const std::uint8_t> view(std::size_t most) override {
    const std::size_t size = std::min({most, views_[turn_++ % views_.size()], bytes_.size() - at_});
    return bytes_.subspan(at_, size);
  }
  void take(std::size_t count) override {
    std::vector<std::uint8_t> skipped(count);
    read(skipped);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::vector<std::size_t> views_;
  std::size_t turn_ = 0;
  std::size_t at_ = 0;
};

// Volumes whose sinks offer rooms of sizes taken in turn from `rooms`, written into in place.
class RoomyVolumes : public MemoryVolumes {
 public:
  explicit RoomyVolumes(std::vector<std::size_t> rooms) { sink_.rooms = std::move(rooms); }
  ByteSink* begin_volume(std::string_view name) override {
    sink_.inner = MemoryVolumes::begin_volume(name);
    return &sink_;
  }

 private:
  struct Sink : ByteSink {
    bool write(std::span<const std::uint8_t> bytes) override { return inner->write(bytes); }
    std::span<std::uint8_t> room() override {
      space.assign(rooms[turn++ % rooms.size()], 0xEE);
      return space;
    }
    bool commit(std::size_t count) override { return inner->write(std::span(space).first(count)); }
    ByteSink* inner = nullptr;
    std::vector<std::size_t> rooms;
    std::vector<std::uint8_t> space;
    std::size_t turn = 0;
  } sink_;
};

// Lines read where a source's buffer holds them and written into a sink's buffer make the same
// volumes as through plain reads and writes, whatever the sizes of the views and rooms: lines
// across the end of either, rooms of less than a line, empty ones, in every kind of run.
TEST(WriteVolumes, InPlaceAsThroughReadsAndWrites) {
  std::vector<std::uint8_t> text(100000);
  std::uint32_t seed = 1;
  for (std::uint8_t& b : text) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  const auto bytes = std::span<const std::uint8_t>(text);
  const std::vector<std::size_t> views = {1, 47, 48, 49, 96, 1000, 0, 4999, 131072};
  const std::vector<std::size_t> rooms = {0, 1, 65, 66, 67, 70, 140, 7000, 131072, 3};
  for (const bool numbered : {false, true}) {
    for (const bool crypt : {false, true}) {
      for (const char* split : {static_cast<const char*>(nullptr), "100"}) {
        SCOPED_TRACE(testing::Message() << "numbered " << numbered << " crypt " << crypt << " split "
                                        << (split ? split : "none"));
        auto run = [&](ByteSource& source, VolumeSinks& volumes) {
          CodecState codec;
          codec.numbering_on = numbered ? 1 : 0;
          if (crypt) {
            codec.crypt_on = 1;
            set_password(codec, "secret");
          }
          SwitchSet switches;
          const VolumePlan plan = plan_volumes(static_cast<std::uint32_t>(bytes.size()), split != nullptr,
                                               split ? split : "", numbered);
          ConsoleTranscript console;
          return write_volumes(codec, switches, plan, source, "DATA.BIN", volumes, console).outcome;
        };
        SpanSource plain(bytes);
        MemoryVolumes expected;
        ASSERT_EQ(run(plain, expected), VolumeOutcome::written);
        ViewedSource viewed(bytes, views);
        RoomyVolumes got(rooms);
        ASSERT_EQ(run(viewed, got), VolumeOutcome::written);
        ASSERT_EQ(got.volumes().size(), expected.volumes().size());
        for (std::size_t v = 0; v < expected.volumes().size(); ++v)
          EXPECT_TRUE(got.volumes()[v].bytes == expected.volumes()[v].bytes) << "volume " << v;
      }
    }
  }
}

}  // namespace
}  // namespace quil
