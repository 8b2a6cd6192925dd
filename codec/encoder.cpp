// The block encoder: whole groups by table look-up, the short last group by hand, and the
// writer's whole-block path that fuses the keystream, the packing and the safe alphabet.
#include "codec/encoder.h"

#include <bit>
#include <cstring>

#include "alphabet_tables.h"
#include "codec/alphabet.h"
#include "codec/keystream.h"
#include "encoder_tables.h"
#include "keystream_jump.h"

namespace quil {
namespace {

using detail::kEncoderChars;
using detail::kFirstChar;
using detail::kSafeChars;
using detail::pack_group_with;

inline void pack_line_with(const detail::GroupTables& tables, std::uint8_t* out, const std::uint8_t* in) {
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

// The portable form of the writer's whole lines; encode_lines_avx2 makes the same bytes.
void encode_lines(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out, std::size_t stride,
                  std::span<const std::uint8_t> line_end, bool crypt, bool numbered,
                  detail::LineCarry& carry) {
  const std::size_t width = numbered ? kNumberedLineChars : kLineChars;
  std::uint32_t reg = carry.reg;
  std::uint32_t number = carry.number;
  for (std::size_t b = 0; b < blocks; ++b, in += kBlockBytes, out += stride) {
    if (crypt) {
      reg = keystream_and_pack_line(carry.block.data(), in, out, reg, carry.hashed);
    } else {
      pack_line_with(kSafeChars, out, in);
    }
    if (numbered) {
      pack_group_with(kSafeChars, out + kLineChars, (number >> 16) & 0xFF, number & 0xFF,
                      (number >> 8) & 0xFF);
      number = (number + 1) & kLineNumberMask;
    }
    detail::put_line_end(out + width, line_end);
  }
  carry.reg = reg;
  carry.number = number;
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
  detail::LineCarry carry;
  carry.reg = state.key_register;
  carry.number = state.line_number;
#if QUIL_ENCODE_AVX2
  if (detail::vector_encoding) {
    detail::encode_lines_avx2(input.data(), blocks, output, stride, line_end, crypt, numbered, carry);
  } else {
    encode_lines(input.data(), blocks, output, stride, line_end, crypt, numbered, carry);
  }
#else
  encode_lines(input.data(), blocks, output, stride, line_end, crypt, numbered, carry);
#endif
  std::uint8_t* const out = output + blocks * stride;
  // Leave the record as the last line's encode_block and to_safe_alphabet would have.
  std::memcpy(state.raw_block.data(), crypt ? carry.block.data() : input.data() + (blocks - 1) * kBlockBytes,
              kBlockBytes);
  std::memcpy(state.text_line.data(), out - stride, width);
  state.block_count = 100;
  state.line_number = carry.number;
  if (crypt) {
    state.key_register = carry.reg;
    for (std::size_t k = 0; k < 4; ++k)
      state.key_text[k] = static_cast<std::uint8_t>(carry.hashed >> (8 * k));
    state.key_length = 4;
  }
  return static_cast<std::size_t>(out - output);
}

}  // namespace quil
