// The volume plan: how the kept input is divided into volumes, decided once before anything is
// written.
#pragma once

#include <array>
#include <cstdint>

namespace quil {

// Largest lines_per_volume whose byte count (lines x 48) still fits in 32 bits.
inline constexpr std::int32_t kMaxLinesPerVolume = 89'478'485;

struct VolumePlan {
  // Length in bytes of the kept input (the packed bytes when packing was kept).
  std::uint32_t input_length = 0;
  // input_length in decimal, no leading zeros; made only for numbered runs.
  std::array<char, 11> size_text{};
  // Body lines per volume, from the /S text; only meaningful when split_on.
  std::int32_t lines_per_volume = 0;
  // Input bytes of every volume but the last: lines_per_volume x 48 when split.
  std::uint32_t volume_bytes = 0;
  // At least 1.
  std::uint32_t volume_count = 1;
  // Input bytes of the last volume: 1..volume_bytes when split, else input_length.
  std::uint32_t last_volume_bytes = 0;
  // More than one volume: ":S" in the headers and an advancing volume number.
  bool split = false;
};

// Body lines per volume from the /S text: 1 to 10 decimal digits, then an optional K or k that
// multiplies them by 16 (a KiB of text is 16 lines). 0 for any other text, and for a value above
// kMaxLinesPerVolume, whose bytes per volume would not fit in 32 bits.
std::int32_t split_lines(const char* split_text);

VolumePlan plan_volumes(std::uint32_t input_length, bool split_on, const char* split_text, bool numbering_on);

}  // namespace quil
