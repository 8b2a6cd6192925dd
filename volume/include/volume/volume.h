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
#include "volume/format.h"
#include "volume/switch_set.h"
#include "platform/platform.h"

namespace quil {

// Largest lines_per_volume whose byte count (lines x 48) still fits in 32 bits.
inline constexpr std::int32_t kMaxLinesPerVolume = 89'478'485;
// Every file a run makes for itself in the current directory has a name that begins so: the
// volumes until the run is complete (".quil-NAME.000-XXXXXXXX.tmp"), the lock of a volume base
// name (".quil-NAME.lock"), and temporaries where the file system has no unnamed files.
inline constexpr char kOwnFilePrefix[] = ".quil-";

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

// Body lines per volume from the /S text: 1 to 10 decimal digits, then an optional K or k that
// multiplies them by 16 (a KiB of text is 16 lines). 0 for any other text, and for a value above
// kMaxLinesPerVolume, whose bytes per volume would not fit in 32 bits.
std::int32_t split_lines(const char* split_text);

VolumePlan plan_volumes(std::uint32_t input_length, bool split_on, const char* split_text,
                        bool numbering_on);

// The file-name part of a path: what follows its last '\' or '/' (a drive prefix such as A:
// stays part of it), shortened to 8.3 form when it is longer than the format can carry, with
// every byte that is no printable ASCII character (below 0x20, 0x7F and above) made '_', so that
// the header line can always be read back. `destination` holds at most 12 characters and a
// terminator.
int strip_directory(char* destination, const char* path);

// Advances three ASCII digits by one; past 999 the run ends with status 111.
int next_volume_number(char* digits);

// Writes every volume of the plan from the kept input (positioned at its first byte), then
// closes it, prints "\n\nDone!\n" and gives 0. Each volume is written where no name refers to it
// and kept under a name of the run's own; only when all are complete do they take their names,
// together, replacing older volumes. On any failure no volume of the run is left and older ones
// stay as they were: -3 when a volume would take the source's name, 3 when a volume cannot be
// created or written or another run is writing volumes of the same name, 2 when the source
// cannot be read or changed its length, 111 when the plan needs more than 1000 volumes.
std::int16_t write_volumes(CodecState& codec, const SwitchSet& switches, const VolumePlan& plan,
                           platform::Handle kept_input, const char* source_path);

}  // namespace quil
