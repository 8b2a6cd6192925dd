// The password keystream: CRC-32 by table, and a block's 48 steps by jump tables built at compile
// time (keystream_jump.h says why they give the same keystream).
#include "codec/keystream.h"

#include <bit>

#include "keystream_jump.h"

namespace quil {
namespace detail {
namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

constexpr std::uint32_t crc32_step(std::uint32_t crc, std::uint8_t byte) {
  return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The CRC table pushed through 1, 2 and 3 further zero bytes: slice k answers "what does this
// byte contribute after k more bytes have gone through the register". With them the four byte
// steps of one keystream step become four independent look-ups instead of a chain of four.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_crc_slices() {
  std::array<std::array<std::uint32_t, 256>, 4> slices{};
  slices[0] = kCrcTable;
  for (std::size_t k = 1; k < 4; ++k) {
    for (std::size_t n = 0; n < 256; ++n) {
      const std::uint32_t before = slices[k - 1][n];
      slices[k][n] = (before >> 8) ^ kCrcTable[before & 0xFF];
    }
  }
  return slices;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kCrcSlices = make_crc_slices();

// One keystream step: the CRC-32 of the register's own four bytes, least significant first.
constexpr std::uint32_t next_register_bytewise(std::uint32_t reg) {
  std::uint32_t crc = 0xFFFFFFFFu;
  crc = crc32_step(crc, static_cast<std::uint8_t>(reg));
  crc = crc32_step(crc, static_cast<std::uint8_t>(reg >> 8));
  crc = crc32_step(crc, static_cast<std::uint8_t>(reg >> 16));
  crc = crc32_step(crc, static_cast<std::uint8_t>(reg >> 24));
  return ~crc;
}

// The same step on the complemented register, which is what the CRC's preset turns the register
// into before its first byte: the final complement of one step and the preset of the next cancel,
// so the loop carries ~register and never complements.
constexpr std::uint32_t next_inverted_register(std::uint32_t inverted) {
  return kCrcSlices[3][inverted & 0xFF] ^ kCrcSlices[2][(inverted >> 8) & 0xFF] ^
         kCrcSlices[1][(inverted >> 16) & 0xFF] ^ kCrcSlices[0][inverted >> 24];
}

constexpr bool slices_agree_with_bytewise() {
  std::uint32_t reg = 0x12345678u;
  for (int i = 0; i < 1000; ++i) {
    if (~next_inverted_register(~reg) != next_register_bytewise(reg)) return false;
    reg = next_register_bytewise(reg);
  }
  return true;
}
static_assert(slices_agree_with_bytewise());

// XOR of the register's four bytes; the same for the complemented register, whose four
// complemented bytes cancel in pairs.
constexpr std::uint8_t keystream_byte(std::uint32_t reg) {
  return static_cast<std::uint8_t>(reg ^ (reg >> 8) ^ (reg >> 16) ^ (reg >> 24));
}

constexpr BlockJump make_block_jump() {
  std::array<std::array<std::uint8_t, kBlockBytes>, 32> bit_stream{};
  std::array<std::uint32_t, 32> bit_hashed{}, bit_next{};
  for (std::size_t bit = 0; bit < 32; ++bit) {
    std::uint32_t inverted = 1u << bit;
    for (std::size_t k = 0; k < kBlockBytes; ++k) {
      bit_stream[bit][k] = keystream_byte(inverted);
      if (k == kBlockBytes - 1) bit_hashed[bit] = inverted;
      inverted = next_inverted_register(inverted);
    }
    bit_next[bit] = inverted;
  }
  // Each entry is the one without its lowest set bit plus that bit's own contribution.
  BlockJump jump;
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t b = 1; b < 256; ++b) {
      const std::size_t low = b & (~b + 1);
      const std::size_t bit = 8 * j + static_cast<std::size_t>(std::countr_zero(b));
      for (std::size_t k = 0; k < kBlockBytes; ++k) {
        jump.stream[j][b][k] = static_cast<std::uint8_t>(jump.stream[j][b ^ low][k] ^ bit_stream[bit][k]);
      }
      jump.hashed[j][b] = jump.hashed[j][b ^ low] ^ bit_hashed[bit];
      jump.next[j][b] = jump.next[j][b ^ low] ^ bit_next[bit];
    }
  }
  return jump;
}
}  // namespace

constexpr BlockJump kBlockJump = make_block_jump();

namespace {

// The jump tables against the step-by-step keystream, for a few registers.
constexpr bool jump_agrees_with_steps() {
  for (std::uint32_t reg : {0u, 1u, 0x12345678u, 0xFFFFFFFFu, 0xCBF43926u}) {
    std::uint8_t zeros[kBlockBytes] = {};
    std::uint8_t block[kBlockBytes] = {};
    std::uint32_t hashed = 0;
    const std::uint32_t next = keystream_block_with(kBlockJump, block, zeros, reg, hashed);
    std::uint32_t step = reg, last = reg;
    for (int k = 0; k < kBlockBytes; ++k) {
      if (block[k] != keystream_byte(step)) return false;
      last = step;
      step = next_register_bytewise(step);
    }
    if (next != step || hashed != last) return false;
  }
  return true;
}
static_assert(jump_agrees_with_steps());

}  // namespace
}  // namespace detail

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = detail::crc32_step(crc, b);
  return ~crc;
}

void crc32_key(CodecState& state) {
  state.key_register = crc32(std::span(state.key_text.data(), state.key_length));
}

void set_password(CodecState& state, const char* password) {
  std::size_t length = 0;
  // key_text keeps room for its terminator; the dialogue never hands over more than 19.
  while (password[length] != '\0' && length + 1 < state.key_text.size()) {
    state.key_text[length] = static_cast<std::uint8_t>(password[length]);
    ++length;
  }
  state.key_text[length] = 0;
  state.key_length = static_cast<std::uint16_t>(length);
  crc32_key(state);
}

void apply_keystream(CodecState& state) {
  std::uint32_t hashed = 0;
  state.key_register =
      detail::keystream_block(state.raw_block.data(), state.raw_block.data(), state.key_register, hashed);
  // What the step-by-step form leaves behind: the last register hashed sits in key_text.
  for (std::size_t k = 0; k < 4; ++k) state.key_text[k] = static_cast<std::uint8_t>(hashed >> (8 * k));
  state.key_length = 4;
}

}  // namespace quil
