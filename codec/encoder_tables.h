// What the encoder's two forms share: the group tables, a group by them, and the vector form's
// entry point with the switch that chooses it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "alphabet_tables.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUIL_ENCODE_AVX2 1
#endif

namespace quil::detail {

// Characters by table: slot k of `high` gives, for byte k of a group, the character of its high
// six bits already in byte k of the group's four, and its low bit pair in bits 2k to 2k+1 of
// byte 3. OR-ing the three gives the first three characters and, in byte 3, the 6-bit value of
// the fourth, which `low` then turns into its character: four look-ups per group, no branches.
struct GroupTables {
  std::array<std::array<std::uint32_t, 256>, 3> high;
  std::array<std::uint32_t, 64> low;
};
template <typename CharOf>
constexpr GroupTables make_group_tables(CharOf char_of) {
  GroupTables tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (std::uint32_t k = 0; k < 3; ++k) {
      tables.high[k][b] =
          (static_cast<std::uint32_t>(char_of(b >> 2)) << (8 * k)) | ((b & 3) << (24 + 2 * k));
    }
  }
  for (std::uint32_t v = 0; v < 64; ++v) tables.low[v] = static_cast<std::uint32_t>(char_of(v)) << 24;
  return tables;
}
inline constexpr GroupTables kEncoderChars =
    make_group_tables([](std::uint32_t v) { return kFirstChar + v; });
inline constexpr GroupTables kSafeChars =
    make_group_tables([](std::uint32_t v) { return std::uint32_t{kSafeTable[kFirstChar + v]}; });

inline void store_le32(std::uint8_t* out, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 4);
  } else {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
}

// The four characters of the group b0 b1 b2: b0>>2, b1>>2, b2>>2 and the low bit pairs.
inline void pack_group_with(const GroupTables& tables, std::uint8_t* out, std::uint32_t b0, std::uint32_t b1,
                            std::uint32_t b2) {
  const std::uint32_t word = tables.high[0][b0] | tables.high[1][b1] | tables.high[2][b2];
  store_le32(out, (word & 0xFFFFFF) | tables.low[word >> 24]);
}

// A line's end after its characters. The writer's is CR LF, copied here without a call: a call per
// line, with the vector registers saved around it, took about half the vector form's time.
inline void put_line_end(std::uint8_t* at, std::span<const std::uint8_t> line_end) {
  if (line_end.size() == 2) {
    std::memcpy(at, line_end.data(), 2);
  } else {
    std::memcpy(at, line_end.data(), line_end.size());
  }
}

// What a run of whole lines carries from one line to the next, and leaves behind for the record.
struct LineCarry {
  std::uint32_t reg = 0;                 // the keystream register
  std::uint32_t hashed = 0;              // the last register hashed
  std::uint32_t number = 0;              // the next line's number
  std::array<std::uint8_t, 48> block{};  // the last line's bytes as enciphered
};

// Whether the writer's whole lines are made with the vector instructions of a processor that has
// them (they are by default); the bytes are the same either way (encoder_avx2.cpp).
extern bool vector_encoding;

#if QUIL_ENCODE_AVX2
// `blocks` whole blocks of `in` to lines of `stride` bytes at `out`, as encode_full_blocks makes
// them: enciphered when `crypt`, with the number field when `numbered`, then `line_end`. Built
// for AVX2 whatever the build's target, and used only where the processor says it has it.
__attribute__((target("avx2"))) void encode_lines_avx2(const std::uint8_t* in, std::size_t blocks,
                                                       std::uint8_t* out, std::size_t stride,
                                                       std::span<const std::uint8_t> line_end, bool crypt,
                                                       bool numbered, LineCarry& carry);
#endif

}  // namespace quil::detail
