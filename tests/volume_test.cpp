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

TEST(SplitText, NumbersAndKilobytes) {
  struct Case {
    const char* text;
    std::int32_t leading, lines;
  } cases[] = {
      {"10", 10, 10},     {"10K", 10, 160},  {"100K", 100, 1600}, {"12X", 12, 12},
      {"1K5", 1, 1},      {"K", 0, 0},       {"", 0, 0},          {"-0", 0, 0},
      {"-5", -5, -5},     {"+7", 7, 7},      {" 3", 3, 3},        {"4294967296", 0, 0},
      {"268435456", 268435456, 268435456},   {"268435456K", 268435456, 0},
      {"89478485", 89478485, 89478485},      {"2k", 2, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leading_number(c.text), c.leading) << c.text;
    EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
  }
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
