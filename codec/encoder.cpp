// The block encoder: whole groups by table look-up, the short last group by hand, and the
// writer's whole-block path that fuses the keystream, the packing and the safe alphabet.
#include "codec/encoder.h"

#include <bit>
#include <cstring>

#include "alphabet_tables.h"
#include "codec/alphabet.h"
#include "codec/keystream.h"
#include "keystream_jump.h"

namespace quil {
namespace {

using detail::kFirstChar;
using detail::kSafeTable;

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
constexpr GroupTables kEncoderChars = make_group_tables([](std::uint32_t v) { return kFirstChar + v; });
constexpr GroupTables kSafeChars =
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

inline void pack_line_with(const GroupTables& tables, std::uint8_t* out, const std::uint8_t* in) {
  for (int g = 0; g < 16; ++g) pack_group_with(tables, out + 4 * g, in[3 * g], in[3 * g + 1], in[3 * g + 2]);
}

inline void pack_group(std::uint8_t* out, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  pack_group_with(kEncoderChars, out, b0, b1, b2);
}

// Enciphers the 48 bytes of `in` into `block` and packs them into safe characters.
inline std::uint32_t keystream_and_pack_line(std::uint8_t* block, const std::uint8_t* in, std::uint8_t* out,
                                             std::uint32_t reg, std::uint32_t& hashed) {
  const std::uint32_t next = detail::keystream_block(block, in, reg, hashed);
  pack_line_with(kSafeChars, out, block);
  return next;
}

}  // namespace

void encode_block(CodecState& state) {
  if (state.numbering_on) {
    const std::uint32_t n = state.line_number;
    pack_group(&state.text_line[kLineChars], static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n),
               static_cast<std::uint8_t>(n >> 8));
    state.line_number = (n + 1) & kLineNumberMask;
  }
  if (state.crypt_on == 1) apply_keystream(state);

  // Only the low 8 bits count; 0 or anything above 48 never runs out within the block.
  const unsigned count = state.block_count & 0xFFu;
  const std::uint8_t* in = state.raw_block.data();
  std::uint8_t* out = state.text_line.data();
  if (count == 0 || count > kBlockBytes) {
    pack_line_with(kEncoderChars, out, in);
    return;
  }
  const unsigned groups = count / 3;
  for (unsigned g = 0; g < groups; ++g) pack_group(out + 4 * g, in[3 * g], in[3 * g + 1], in[3 * g + 2]);
  std::uint8_t* tail = out + 4 * groups;
  const std::uint8_t* rest = in + 3 * groups;
  switch (count % 3) {
    case 1:
      tail[0] = static_cast<std::uint8_t>(kFirstChar + (rest[0] >> 2));
      tail[1] = static_cast<std::uint8_t>(kFirstChar + ((rest[0] & 3) << 4));
      break;
    case 2:
      tail[0] = static_cast<std::uint8_t>(kFirstChar + (rest[0] >> 2));
      tail[1] = static_cast<std::uint8_t>(kFirstChar + (rest[1] >> 2));
      tail[2] = static_cast<std::uint8_t>(kFirstChar + (((rest[1] & 3) << 4) | ((rest[0] & 3) << 2)));
      break;
    default: break;
  }
  state.block_count = static_cast<std::uint16_t>(encoded_length(static_cast<int>(count)));
}

std::size_t encode_full_blocks(CodecState& state, std::span<const std::uint8_t> input,
                               std::span<const std::uint8_t> line_end, std::uint8_t* output) {
  const std::size_t blocks = input.size() / kBlockBytes;
  if (blocks == 0) return 0;
  // The field of a line is mapped with it only when the writer counts it in the line's width;
  // any other numbering value is left to the line-by-line form, which handles it as it stands.
  if (state.numbering_on > 1) {
    std::uint8_t* out = output;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::memcpy(state.raw_block.data(), input.data() + b * kBlockBytes, kBlockBytes);
      state.block_count = 100;
      encode_block(state);
      to_safe_alphabet(state.text_line.data(), kLineChars);
      std::memcpy(out, state.text_line.data(), kLineChars);
      std::memcpy(out + kLineChars, line_end.data(), line_end.size());
      out += kLineChars + line_end.size();
    }
    return static_cast<std::size_t>(out - output);
  }
  const bool numbered = state.numbering_on == 1;
  const bool crypt = state.crypt_on == 1;
  const std::size_t width = numbered ? kNumberedLineChars : kLineChars;
  const std::size_t stride = width + line_end.size();
  std::uint32_t number = state.line_number;
  std::uint32_t reg = state.key_register;
  std::uint32_t hashed = 0;
  std::uint8_t block[kBlockBytes];
  std::uint8_t* out = output;
  const std::uint8_t* in = input.data();
  for (std::size_t b = 0; b < blocks; ++b, in += kBlockBytes, out += stride) {
    if (crypt) {
      reg = keystream_and_pack_line(block, in, out, reg, hashed);
    } else {
      pack_line_with(kSafeChars, out, in);
    }
    if (numbered) {
      pack_group_with(kSafeChars, out + kLineChars, (number >> 16) & 0xFF, number & 0xFF,
                      (number >> 8) & 0xFF);
      number = (number + 1) & kLineNumberMask;
    }
    std::memcpy(out + width, line_end.data(), line_end.size());
  }
  // Leave the record as the last line's encode_block and to_safe_alphabet would have.
  std::memcpy(state.raw_block.data(), crypt ? block : in - kBlockBytes, kBlockBytes);
  std::memcpy(state.text_line.data(), out - stride, width);
  state.block_count = 100;
  state.line_number = number;
  if (crypt) {
    state.key_register = reg;
    for (std::size_t k = 0; k < 4; ++k) state.key_text[k] = static_cast<std::uint8_t>(hashed >> (8 * k));
    state.key_length = 4;
  }
  return static_cast<std::size_t>(out - output);
}

}  // namespace quil
