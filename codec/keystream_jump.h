// A block's 48 keystream steps at once, for the keystream and for the encoder's whole-block path.
//
// Every keystream step is linear over GF(2) on the complemented register: the CRC table is
// linear in its index and the final complement of one step cancels the preset of the next. So
// the 48 keystream bytes of a block, and the register 47 and 48 steps on, are each a XOR of what
// the four bytes of the block's starting register contribute on their own. Tables of those
// contributions turn the 48-step chain, where each step waits for the one before, into four
// independent look-ups per block: the same keystream, with no chain to wait on.
#pragma once

#include <array>
#include <cstdint>

#include "codec/codec_state.h"

namespace quil::detail {

struct BlockJump {
  std::array<std::array<std::array<std::uint8_t, kBlockBytes>, 256>, 4> stream{};
  std::array<std::array<std::uint32_t, 256>, 4> hashed{};  // ~register after 47 steps
  std::array<std::array<std::uint32_t, 256>, 4> next{};    // ~register after 48 steps
};

// Built at compile time in keystream.cpp, and checked there against the step-by-step keystream.
extern const BlockJump kBlockJump;

// Enciphers 48 bytes of `in` into `block` from the register `reg` with the tables `jump`; returns
// the register 48 steps on and leaves in `hashed` the last register that was hashed (the bytes a
// step leaves in key_text). `in` and `block` may be the same.
constexpr std::uint32_t keystream_block_with(const BlockJump& jump, std::uint8_t* block,
                                             const std::uint8_t* in, std::uint32_t reg,
                                             std::uint32_t& hashed) {
  const std::uint32_t inverted = ~reg;
  const std::uint8_t b0 = inverted & 0xFF, b1 = (inverted >> 8) & 0xFF;
  const std::uint8_t b2 = (inverted >> 16) & 0xFF, b3 = static_cast<std::uint8_t>(inverted >> 24);
  const std::uint8_t* s0 = jump.stream[0][b0].data();
  const std::uint8_t* s1 = jump.stream[1][b1].data();
  const std::uint8_t* s2 = jump.stream[2][b2].data();
  const std::uint8_t* s3 = jump.stream[3][b3].data();
  for (int k = 0; k < kBlockBytes; ++k) {
    block[k] = static_cast<std::uint8_t>(in[k] ^ s0[k] ^ s1[k] ^ s2[k] ^ s3[k]);
  }
  hashed = ~(jump.hashed[0][b0] ^ jump.hashed[1][b1] ^ jump.hashed[2][b2] ^ jump.hashed[3][b3]);
  return ~(jump.next[0][b0] ^ jump.next[1][b1] ^ jump.next[2][b2] ^ jump.next[3][b3]);
}

inline std::uint32_t keystream_block(std::uint8_t* block, const std::uint8_t* in, std::uint32_t reg,
                                     std::uint32_t& hashed) {
  return keystream_block_with(kBlockJump, block, in, reg, hashed);
}

}  // namespace quil::detail
