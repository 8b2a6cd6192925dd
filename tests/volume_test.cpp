#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
    const VolumePlan plan = plan_volumes(c.length, c.split_text != nullptr,
                                         c.split_text ? c.split_text : "", false);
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

TEST(NextVolumeNumber, CarriesThroughTheDigits) {
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {{"000", "001"}, {"009", "010"}, {"099", "100"}, {"998", "999"}, {"419", "420"}};
  for (const Case& c : cases) {
    char digits[4];
    std::memcpy(digits, c.from, 4);
    next_volume_number(digits);
    EXPECT_STREQ(digits, c.to);
  }
}

}  // namespace
}  // namespace quil
