#include "codec/codec.h"

#include <algorithm>

namespace quil {
namespace {

constexpr std::uint8_t kFirstChar = 33;

constexpr std::array<std::uint8_t, 256> make_safe_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    int mapped = c;
    if (c >= 33 && c <= 47) mapped = c + 64;
    else if (c >= 58 && c <= 64) mapped = c + 54;
    else if (c == 92) mapped = 122;
    else if (c >= 94 && c <= 96) mapped = c + 25;
    table[c] = static_cast<std::uint8_t>(mapped);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kSafeTable = make_safe_table();

constexpr std::array<std::uint8_t, 256> make_unsafe_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = kFirstChar; c < kFirstChar + 64; ++c) table[kSafeTable[c]] = static_cast<std::uint8_t>(c);
  return table;
}
constexpr std::array<std::uint8_t, 256> kUnsafeTable = make_unsafe_table();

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

// One keystream step: the CRC-32 of the register's own four bytes, least significant first.
constexpr std::uint32_t next_register(std::uint32_t reg) {
  std::uint32_t crc = 0xFFFFFFFFu;
  crc = crc32_step(crc, static_cast<std::uint8_t>(reg));
  crc = crc32_step(crc, static_cast<std::uint8_t>(reg >> 8));
  crc = crc32_step(crc, static_cast<std::uint8_t>(reg >> 16));
  crc = crc32_step(crc, static_cast<std::uint8_t>(reg >> 24));
  return ~crc;
}

constexpr std::uint8_t keystream_byte(std::uint32_t reg) {
  return static_cast<std::uint8_t>(reg ^ (reg >> 8) ^ (reg >> 16) ^ (reg >> 24));
}

inline void pack_group(std::uint8_t* out, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  out[0] = static_cast<std::uint8_t>(kFirstChar + (b0 >> 2));
  out[1] = static_cast<std::uint8_t>(kFirstChar + (b1 >> 2));
  out[2] = static_cast<std::uint8_t>(kFirstChar + (b2 >> 2));
  out[3] = static_cast<std::uint8_t>(kFirstChar + (((b2 & 3) << 4) | ((b1 & 3) << 2) | (b0 & 3)));
}

inline int value_of(std::uint8_t c) { return (c - kFirstChar) & 0x3F; }

}  // namespace

void encode_block(CodecState& state) {
  if (state.numbering_on) {
    const std::uint32_t n = state.line_number;
    pack_group(&state.text_line[kLineChars], static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8));
    state.line_number = (n + 1) & kLineNumberMask;
  }
  if (state.crypt_on == 1) apply_keystream(state);

  // Only the low 8 bits count; 0 or anything above 48 never runs out within the block.
  const unsigned count = state.block_count & 0xFF;
  const std::uint8_t* in = state.raw_block.data();
  std::uint8_t* out = state.text_line.data();
  if (count == 0 || count > kBlockBytes) {
    for (int g = 0; g < 16; ++g) pack_group(out + 4 * g, in[3 * g], in[3 * g + 1], in[3 * g + 2]);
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
    default:
      break;
  }
  state.block_count = static_cast<std::uint16_t>(encoded_length(static_cast<int>(count)));
}

void to_safe_alphabet(std::uint8_t* text, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) text[i] = kSafeTable[text[i]];
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = crc32_step(crc, b);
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
  std::uint32_t reg = state.key_register;
  std::uint32_t hashed = reg;
  for (std::uint8_t& byte : state.raw_block) {
    byte ^= keystream_byte(reg);
    hashed = reg;
    reg = next_register(reg);
  }
  // What the step-by-step form leaves behind: the last register hashed sits in key_text.
  for (int k = 0; k < 4; ++k) state.key_text[k] = static_cast<std::uint8_t>(hashed >> (8 * k));
  state.key_length = 4;
  state.key_register = reg;
}

std::uint8_t from_safe_char(std::uint8_t c) { return kUnsafeTable[c]; }

void decode_block(CodecState& state) {
  const std::uint8_t* in = state.text_line.data();
  std::uint8_t* out = state.raw_block.data();
  // A damaged line can claim more than a line holds; what does not fit in the 48 bytes of
  // raw_block is not decoded, so the result says fewer bytes than the counts asked for.
  const unsigned groups = std::min<unsigned>(state.block_count, kBlockBytes / 3);
  const unsigned tail_kind = groups == kBlockBytes / 3 ? 0 : state.tail_kind;
  for (unsigned g = 0; g < groups; ++g) {
    const int x0 = value_of(in[4 * g]), x1 = value_of(in[4 * g + 1]);
    const int x2 = value_of(in[4 * g + 2]), x3 = value_of(in[4 * g + 3]);
    out[3 * g] = static_cast<std::uint8_t>(x0 * 4 + (x3 & 3));
    out[3 * g + 1] = static_cast<std::uint8_t>(x1 * 4 + ((x3 >> 2) & 3));
    out[3 * g + 2] = static_cast<std::uint8_t>(x2 * 4 + ((x3 >> 4) & 3));
  }
  const unsigned p = 4 * groups, q = 3 * groups;
  unsigned written = q;
  if (tail_kind == 2) {
    out[q] = static_cast<std::uint8_t>(value_of(in[p]) * 4 + ((value_of(in[p + 1]) >> 4) & 3));
    written += 1;
  } else if (tail_kind != 0) {
    const int closing = value_of(in[p + 2]);
    out[q] = static_cast<std::uint8_t>(value_of(in[p]) * 4 + ((closing >> 2) & 3));
    out[q + 1] = static_cast<std::uint8_t>(value_of(in[p + 1]) * 4 + ((closing >> 4) & 3));
    written += 2;
  }
  state.block_count = static_cast<std::uint16_t>(written);
  if (state.crypt_on == 1) apply_keystream(state);
}

void check_line_number(CodecState& state) {
  std::uint8_t* field = state.raw_block.data();
  const int x0 = value_of(field[0]), x1 = value_of(field[1]);
  const int x2 = value_of(field[2]), x3 = value_of(field[3]);
  field[0] = static_cast<std::uint8_t>(x0 * 4 + (x3 & 3));
  field[1] = static_cast<std::uint8_t>(x1 * 4 + ((x3 >> 2) & 3));
  field[2] = static_cast<std::uint8_t>(x2 * 4 + ((x3 >> 4) & 3));
  const std::uint32_t n = state.line_number;
  const bool same = field[0] == static_cast<std::uint8_t>(n >> 16) &&
                    field[1] == static_cast<std::uint8_t>(n) &&
                    field[2] == static_cast<std::uint8_t>(n >> 8);
  state.number_mismatch = same ? 0 : 1;
}

void advance_line_number(CodecState& state) {
  state.line_number = (state.line_number + 1) & kLineNumberMask;
}

}  // namespace quil
