// The volume plan (how the kept input is divided into volumes) and the volume writer (names,
// header, body and trailer lines of every volume).
//
// Volume file format, every line ended by CR LF:
//   letsgo:NAME.EXT:000[:S][:P][:L][:N:size]   header (left out with /R)
//   body lines of 64 safe characters, 68 with /N; only the run's very last line may be short
//   :stopnow:000                               trailer (left out with /R)
#pragma once

#include <array>
#include <cstdint>

#include "codec/codec.h"
#include "front/switch_set.h"
#include "platform/platform.h"

namespace quil {

inline constexpr char kPackedFileName[] = "TARVOTMP.$$$";

// Largest lines_per_volume whose byte count (lines x 48) still fits in 32 bits.
inline constexpr std::int32_t kMaxLinesPerVolume = 89'478'485;

struct VolumePlan {
  // Length in bytes of the kept input (the packed file when packing was kept).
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

// The number at the start of a text as the /S value reads it: leading white space, an optional
// sign, decimal digits; 32-bit arithmetic that wraps. No digits give 0.
std::int32_t leading_number(const char* text);
// Body lines per volume from the /S text: leading_number, times 16 (a 32-bit shift) when the
// text ends in K or k.
std::int32_t split_lines(const char* split_text);

VolumePlan plan_volumes(std::uint32_t input_length, bool split_on, const char* split_text,
                        bool numbering_on);

// The file-name part of a path: what follows its last '\' or '/' (a drive prefix such as A:
// stays part of it), shortened to 8.3 form when it is longer than the format can carry.
// `destination` holds at most 12 characters and a terminator.
int strip_directory(char* destination, const char* path);

// Advances three ASCII digits by one; past 999 the run ends with status 111.
int next_volume_number(char* digits);

// Writes every volume of the plan from the kept input (positioned at its first byte), then
// closes it, deletes the packed file when pack_on, prints "\n\nDone!\n" and gives 0. Gives -3 when
// a volume would take the source's name, 3 when a volume cannot be created or written, 2 when
// the source cannot be read; ends the run with 111 past volume 999.
std::int16_t write_volumes(CodecState& codec, const SwitchSet& switches, const VolumePlan& plan,
                           platform::Handle kept_input, const char* source_path);

}  // namespace quil
