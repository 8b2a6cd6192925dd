// The switches of one run, filled by the command line and read by the volume plan, the volume
// writer and the packing pass. /P and /N live in CodecState, where the line codec reads them.
#pragma once

#include <array>
#include <cstdint>

namespace quil {

struct SwitchSet {
  // Arguments from argument 1 on that begin with "/"; exactly one other argument may exist.
  std::uint16_t switch_count = 0;
  // 1 when /S is given; whether the run is really split is the plan's decision.
  std::uint16_t split_on = 0;
  // 1 when /R is given: volumes have no header and trailer lines.
  std::uint16_t raw_on = 0;
  // 1 when /L is given; the packing pass clears it when packing does not pay, so afterwards it
  // also says whether the kept input is the packed file.
  std::uint16_t pack_on = 0;
  // The characters after "/S", at most 19, always NUL-terminated.
  std::array<char, 20> split_text{};
};

}  // namespace quil
