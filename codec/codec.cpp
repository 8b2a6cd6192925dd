#include "codec/codec.h"

#include <bit>
#include <cstring>

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUIL_DECODE_AVX2 1
#include <immintrin.h>
#endif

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

// The CRC table pushed through 1, 2 and 3 further zero bytes: slice k answers "what does this
// byte contribute after k more bytes have gone through the register". With them the four byte
// steps of one keystream step become four independent look-ups instead of a chain of four.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_crc_slices() {
  std::array<std::array<std::uint32_t, 256>, 4> slices{};
  slices[0] = kCrcTable;
  for (int k = 1; k < 4; ++k) {
    for (int n = 0; n < 256; ++n) {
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

// Every keystream step is linear over GF(2) on the complemented register: the CRC table is
// linear in its index and the final complement of one step cancels the preset of the next. So
// the 48 keystream bytes of a block, and the register 47 and 48 steps on, are each a XOR of what
// the four bytes of the block's starting register contribute on their own. Tables of those
// contributions turn the 48-step chain, where each step waits for the one before, into four
// independent look-ups per block: the same keystream, with no chain to wait on.
struct BlockJump {
  std::array<std::array<std::array<std::uint8_t, kBlockBytes>, 256>, 4> stream{};
  std::array<std::array<std::uint32_t, 256>, 4> hashed{};  // ~register after 47 steps
  std::array<std::array<std::uint32_t, 256>, 4> next{};    // ~register after 48 steps
};

constexpr BlockJump make_block_jump() {
  std::array<std::array<std::uint8_t, kBlockBytes>, 32> bit_stream{};
  std::array<std::uint32_t, 32> bit_hashed{}, bit_next{};
  for (int bit = 0; bit < 32; ++bit) {
    std::uint32_t inverted = 1u << bit;
    for (int k = 0; k < kBlockBytes; ++k) {
      bit_stream[bit][k] = keystream_byte(inverted);
      if (k == kBlockBytes - 1) bit_hashed[bit] = inverted;
      inverted = next_inverted_register(inverted);
    }
    bit_next[bit] = inverted;
  }
  // Each entry is the one without its lowest set bit plus that bit's own contribution.
  BlockJump jump;
  for (int j = 0; j < 4; ++j) {
    for (int b = 1; b < 256; ++b) {
      const int low = b & -b;
      const int bit = 8 * j + std::countr_zero(static_cast<unsigned>(b));
      for (int k = 0; k < kBlockBytes; ++k) {
        jump.stream[j][b][k] = static_cast<std::uint8_t>(jump.stream[j][b ^ low][k] ^ bit_stream[bit][k]);
      }
      jump.hashed[j][b] = jump.hashed[j][b ^ low] ^ bit_hashed[bit];
      jump.next[j][b] = jump.next[j][b ^ low] ^ bit_next[bit];
    }
  }
  return jump;
}
constexpr BlockJump kBlockJump = make_block_jump();

// Enciphers 48 bytes of `in` into `block` from the register `reg`; returns the register 48 steps
// on and leaves in `hashed` the last register that was hashed (the bytes a step leaves in
// key_text). `in` and `block` may be the same.
constexpr std::uint32_t keystream_block(std::uint8_t* block, const std::uint8_t* in, std::uint32_t reg,
                                     std::uint32_t& hashed) {
  const std::uint32_t inverted = ~reg;
  const std::uint8_t b0 = inverted & 0xFF, b1 = (inverted >> 8) & 0xFF;
  const std::uint8_t b2 = (inverted >> 16) & 0xFF, b3 = inverted >> 24;
  const std::uint8_t* s0 = kBlockJump.stream[0][b0].data();
  const std::uint8_t* s1 = kBlockJump.stream[1][b1].data();
  const std::uint8_t* s2 = kBlockJump.stream[2][b2].data();
  const std::uint8_t* s3 = kBlockJump.stream[3][b3].data();
  for (int k = 0; k < kBlockBytes; ++k) {
    block[k] = static_cast<std::uint8_t>(in[k] ^ s0[k] ^ s1[k] ^ s2[k] ^ s3[k]);
  }
  hashed = ~(kBlockJump.hashed[0][b0] ^ kBlockJump.hashed[1][b1] ^ kBlockJump.hashed[2][b2] ^
             kBlockJump.hashed[3][b3]);
  return ~(kBlockJump.next[0][b0] ^ kBlockJump.next[1][b1] ^ kBlockJump.next[2][b2] ^
           kBlockJump.next[3][b3]);
}

// The jump tables against the step-by-step keystream, for a few registers.
constexpr bool jump_agrees_with_steps() {
  for (std::uint32_t reg : {0u, 1u, 0x12345678u, 0xFFFFFFFFu, 0xCBF43926u}) {
    std::uint8_t zeros[kBlockBytes] = {};
    std::uint8_t block[kBlockBytes] = {};
    std::uint32_t hashed = 0;
    const std::uint32_t next = keystream_block(block, zeros, reg, hashed);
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
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < 3; ++k) {
      tables.high[k][b] = (static_cast<std::uint32_t>(char_of(b >> 2)) << (8 * k)) |
                          (static_cast<std::uint32_t>(b & 3) << (24 + 2 * k));
    }
  }
  for (int v = 0; v < 64; ++v) tables.low[v] = static_cast<std::uint32_t>(char_of(v)) << 24;
  return tables;
}
constexpr GroupTables kEncoderChars = make_group_tables([](int v) { return kFirstChar + v; });
constexpr GroupTables kSafeChars = make_group_tables([](int v) { return int{kSafeTable[kFirstChar + v]}; });

inline void store_le32(std::uint8_t* out, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 4);
  } else {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
}

// The four characters of the group b0 b1 b2: b0>>2, b1>>2, b2>>2 and the low bit pairs.
inline void pack_group_with(const GroupTables& tables, std::uint8_t* out, std::uint32_t b0,
                            std::uint32_t b1, std::uint32_t b2) {
  const std::uint32_t word = tables.high[0][b0] | tables.high[1][b1] | tables.high[2][b2];
  store_le32(out, (word & 0xFFFFFF) | tables.low[word >> 24]);
}

inline void pack_line_with(const GroupTables& tables, std::uint8_t* out, const std::uint8_t* in) {
  for (int g = 0; g < 16; ++g) pack_group_with(tables, out + 4 * g, in[3 * g], in[3 * g + 1], in[3 * g + 2]);
}

inline void pack_group(std::uint8_t* out, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  pack_group_with(kEncoderChars, out, b0, b1, b2);
}

constexpr int value_of(std::uint8_t c) { return (c - kFirstChar) & 0x3F; }

// Decoding a complete group: slot k gives what character k of the group contributes to the
// three bytes (byte 0 in the low 8 bits), so a group is four look-ups OR-ed together.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_decode_slots() {
  std::array<std::array<std::uint32_t, 256>, 4> slots{};
  for (int c = 0; c < 256; ++c) {
    const std::uint32_t v = static_cast<std::uint32_t>(value_of(static_cast<std::uint8_t>(c)));
    slots[0][c] = v << 2;
    slots[1][c] = v << 10;
    slots[2][c] = v << 18;
    slots[3][c] = (v & 3) | (((v >> 2) & 3) << 8) | (((v >> 4) & 3) << 16);
  }
  return slots;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kDecodeSlots = make_decode_slots();

// Enciphers the 48 bytes of `in` into `block` and packs them into safe characters.
inline std::uint32_t keystream_and_pack_line(std::uint8_t* block, const std::uint8_t* in,
                                             std::uint8_t* out, std::uint32_t reg,
                                             std::uint32_t& hashed) {
  const std::uint32_t next = keystream_block(block, in, reg, hashed);
  pack_line_with(kSafeChars, out, block);
  return next;
}

// The same slots indexed by safe characters: from_safe_char folded into the table.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_safe_decode_slots() {
  std::array<std::array<std::uint32_t, 256>, 4> slots{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 256; ++c) slots[k][c] = kDecodeSlots[k][kUnsafeTable[c]];
  }
  return slots;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kSafeDecodeSlots = make_safe_decode_slots();

// Complete groups of safe characters to their bytes, by table.
void decode_safe_groups(const std::uint8_t* in, std::uint8_t* out, unsigned groups) {
  for (unsigned g = 0; g < groups; ++g) {
    const std::uint8_t* c = in + 4 * g;
    const std::uint32_t word = kSafeDecodeSlots[0][c[0]] | kSafeDecodeSlots[1][c[1]] |
                               kSafeDecodeSlots[2][c[2]] | kSafeDecodeSlots[3][c[3]];
    out[3 * g] = static_cast<std::uint8_t>(word);
    out[3 * g + 1] = static_cast<std::uint8_t>(word >> 8);
    out[3 * g + 2] = static_cast<std::uint8_t>(word >> 16);
  }
}

// Whether `at` holds the bytes of `line_end`: CR LF, LF or CR as a rule, compared without a call.
inline bool same_line_end(const std::uint8_t* at, std::span<const std::uint8_t> line_end) {
  switch (line_end.size()) {
    case 1: return at[0] == line_end[0];
    case 2: return at[0] == line_end[0] && at[1] == line_end[1];
    default: return std::equal(line_end.begin(), line_end.end(), at);
  }
}

// The short group after the complete ones: one byte from two characters (tail_kind 2) or two
// bytes from three (any other non-zero kind), `value(i)` giving character i of the group's
// 6-bit value. Returns the bytes written.
template <typename ValueOf>
unsigned decode_short_group(std::uint8_t* out, unsigned tail_kind, ValueOf value) {
  if (tail_kind == 0) return 0;
  if (tail_kind == 2) {
    out[0] = static_cast<std::uint8_t>(value(0) * 4 + ((value(1) >> 4) & 3));
    return 1;
  }
  const int closing = value(2);
  out[0] = static_cast<std::uint8_t>(value(0) * 4 + ((closing >> 2) & 3));
  out[1] = static_cast<std::uint8_t>(value(1) * 4 + ((closing >> 4) & 3));
  return 2;
}

#if QUIL_DECODE_AVX2
// The reader's whole lines 32 characters at a time. Built for AVX2 whatever the build's target,
// and used only where the processor says it has it.
#define QUIL_AVX2 __attribute__((target("avx2")))

// The vectors' constants, as bytes.
struct alignas(32) Vec32 {
  std::uint8_t bytes[32];
};
constexpr Vec32 splat8(std::uint8_t value) {
  Vec32 v{};
  for (std::uint8_t& b : v.bytes) b = value;
  return v;
}
constexpr Vec32 splat32(std::uint32_t value) {
  Vec32 v{};
  for (int k = 0; k < 32; ++k) v.bytes[k] = static_cast<std::uint8_t>(value >> (8 * (k % 4)));
  return v;
}
constexpr Vec32 both_lanes(const std::array<std::uint8_t, 16>& lane) {
  Vec32 v{};
  for (int k = 0; k < 32; ++k) v.bytes[k] = lane[k % 16];
  return v;
}
// The alphabet by nibbles: a high nibble picks one of four sets of low nibbles (3: 0-9; 4 and 6:
// 1-15; 5: 0-11 and 13, which leaves out the backslash; 7: 0-10), and a character belongs when
// its low nibble's entry shares a bit with its high nibble's.
constexpr Vec32 kByLowNibble = both_lanes({13, 15, 15, 15, 15, 15, 15, 15, 15, 15, 14, 6, 2, 6, 2, 2});
constexpr Vec32 kByHighNibble = both_lanes({0, 0, 0, 1, 2, 4, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0});
constexpr Vec32 kNibble = splat8(0x0F);
// From a safe character to its value: the safe alphabet keeps the encoder's characters below 'a',
// which are 33 above their values, and lays the rest out from 'a' in runs: a-o hold 0-14, p-v
// 25-31, w-y 61-63 and z 59. So the high nibble gives the step for all but the last three runs,
// and a second look-up, by the position in row 7 (p-z), adds what those differ by.
constexpr std::uint8_t step(int value_minus_char) { return static_cast<std::uint8_t>(value_minus_char); }
constexpr Vec32 kStepByHighNibble =
    both_lanes({0, 0, 0, step(-33), step(-33), step(-33), step(-97), step(-87), 0, 0, 0, 0, 0, 0, 0, 0});
constexpr Vec32 kRow7 = splat8(0x70);  // taken from a character, leaves 0-15 only for row 7
constexpr Vec32 kStepInRow7 = both_lanes({0, 0, 0, 0, 0, 0, 0, 87 - 58, 87 - 58, 87 - 58, 87 - 63, 0, 0, 0, 0, 0});
// Spreads a group's fourth value over the three bytes: its bit pairs land at bits 0, 8 and 16.
constexpr Vec32 kSpreadPairs = splat32(1 | 1 << 6 | 1 << 12);
constexpr Vec32 kPairs = splat32(0x00030303);
constexpr Vec32 kSqueeze = both_lanes({0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80});
constexpr Vec32 kGather = {{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0,  //
                            5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}};

QUIL_AVX2 inline __m256i vec(const Vec32& v) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(v.bytes)); }

// The 6-bit values of 32 safe characters; the bytes of `bad` that come out non-zero mark the
// characters that are none of the 64 (their values are then meaningless).
QUIL_AVX2 inline __m256i safe_values_avx2(__m256i c, __m256i& bad) {
  const __m256i low = _mm256_and_si256(c, vec(kNibble));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), vec(kNibble));
  const __m256i member =
      _mm256_and_si256(_mm256_shuffle_epi8(vec(kByLowNibble), low), _mm256_shuffle_epi8(vec(kByHighNibble), high));
  bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(member, _mm256_setzero_si256()));
  // A byte with its top bit set gives 0 in a shuffle: all characters below row 7 do here.
  const __m256i in_row7 = _mm256_shuffle_epi8(vec(kStepInRow7), _mm256_sub_epi8(c, vec(kRow7)));
  return _mm256_add_epi8(_mm256_add_epi8(c, _mm256_shuffle_epi8(vec(kStepByHighNibble), high)), in_row7);
}

// Eight groups of four values to their 24 bytes, in the low 24 bytes of the result.
QUIL_AVX2 inline __m256i pack_groups_avx2(__m256i v) {
  // In each 32-bit word: v0 v1 v2 moved up two bits (a value's six bits stay in its byte; the
  // fourth byte is dropped below), and the low pairs of v3 put under them.
  const __m256i pairs = _mm256_mullo_epi32(_mm256_srli_epi32(v, 24), vec(kSpreadPairs));
  const __m256i words = _mm256_or_si256(_mm256_slli_epi32(v, 2), _mm256_and_si256(pairs, vec(kPairs)));
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, vec(kSqueeze)), vec(kGather));
}

// The first 64 characters of `in` to 48 bytes at `out`. False, with `out` unspecified, when
// a character is none of the 64: the table form then decodes the line as it always has.
QUIL_AVX2 inline bool decode_whole_line_avx2(const std::uint8_t* in, std::uint8_t* out) {
  __m256i bad = _mm256_setzero_si256();
  const __m256i first = safe_values_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), bad);
  const __m256i second = safe_values_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32)), bad);
  if (!_mm256_testz_si256(bad, bad)) return false;
  const __m256i a = pack_groups_avx2(first), b = pack_groups_avx2(second);
  // 24 bytes each: the first store's last eight are overwritten by the second half.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_castsi256_si128(b));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(b, 1));
  return true;
}

// `size` is 32 or more.
QUIL_AVX2 inline bool all_safe_chars_avx2(const std::uint8_t* text, std::size_t size) {
  __m256i bad = _mm256_setzero_si256();
  for (std::size_t at = 0; at < size; at += 32) {
    // The last piece ends where the text does, some characters before it checked again.
    const std::size_t from = std::min(at, size - 32);
    safe_values_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + from)), bad);
  }
  return _mm256_testz_si256(bad, bad);
}

// The loops over many lines, in one call so that the constants are loaded once for all of them.
QUIL_AVX2 inline std::size_t count_safe_lines_avx2(const std::uint8_t* text, std::size_t lines, std::size_t width,
                                                   std::span<const std::uint8_t> line_end) {
  const std::size_t stride = width + line_end.size();
  std::size_t count = 0;
  for (const std::uint8_t* line = text; count < lines; ++count, line += stride) {
    if (!same_line_end(line + width, line_end) || !all_safe_chars_avx2(line, width)) break;
  }
  return count;
}

// The same with the widths of body lines known to the compiler, which then checks a line's
// characters without a loop.
QUIL_AVX2 std::size_t count_body_lines_avx2(const std::uint8_t* text, std::size_t lines, std::size_t width,
                                            std::span<const std::uint8_t> line_end) {
  switch (width) {
    case kLineChars: return count_safe_lines_avx2(text, lines, kLineChars, line_end);
    case kNumberedLineChars: return count_safe_lines_avx2(text, lines, kNumberedLineChars, line_end);
    default: return count_safe_lines_avx2(text, lines, width, line_end);
  }
}

QUIL_AVX2 void decode_whole_lines_avx2(const std::uint8_t* text, std::size_t stride, std::size_t count,
                                       std::uint8_t* out) {
  for (std::size_t k = 0; k < count; ++k, text += stride, out += kBlockBytes) {
    if (!decode_whole_line_avx2(text, out)) decode_safe_groups(text, out, kBlockBytes / 3);
  }
}

bool detect_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool vector_decoding = detect_avx2();
#else
bool vector_decoding = false;
#endif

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
    default:
      break;
  }
  state.block_count = static_cast<std::uint16_t>(encoded_length(static_cast<int>(count)));
}

void to_safe_alphabet(std::uint8_t* text, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) text[i] = kSafeTable[text[i]];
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
    for (int k = 0; k < 4; ++k) state.key_text[k] = static_cast<std::uint8_t>(hashed >> (8 * k));
    state.key_length = 4;
  }
  return static_cast<std::size_t>(out - output);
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
  std::uint32_t hashed = 0;
  state.key_register =
      keystream_block(state.raw_block.data(), state.raw_block.data(), state.key_register, hashed);
  // What the step-by-step form leaves behind: the last register hashed sits in key_text.
  for (int k = 0; k < 4; ++k) state.key_text[k] = static_cast<std::uint8_t>(hashed >> (8 * k));
  state.key_length = 4;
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
    const std::uint8_t* c = in + 4 * g;
    const std::uint32_t word = kDecodeSlots[0][c[0]] | kDecodeSlots[1][c[1]] |
                               kDecodeSlots[2][c[2]] | kDecodeSlots[3][c[3]];
    out[3 * g] = static_cast<std::uint8_t>(word);
    out[3 * g + 1] = static_cast<std::uint8_t>(word >> 8);
    out[3 * g + 2] = static_cast<std::uint8_t>(word >> 16);
  }
  const unsigned p = 4 * groups, q = 3 * groups;
  const unsigned written =
      q + decode_short_group(out + q, tail_kind, [&](unsigned i) { return value_of(in[p + i]); });
  state.block_count = static_cast<std::uint16_t>(written);
  if (state.crypt_on == 1) apply_keystream(state);
}

void decode_whole_line(const std::uint8_t* text, std::uint8_t* out) {
#if QUIL_DECODE_AVX2
  if (vector_decoding && decode_whole_line_avx2(text, out)) return;
#endif
  decode_safe_groups(text, out, kBlockBytes / 3);
}

void decode_safe_line(CodecState& state, std::span<const std::uint8_t> text) {
  const std::uint8_t* in = text.data();
  std::uint8_t* out = state.raw_block.data();
  const std::size_t size = std::min<std::size_t>(text.size(), kNumberedLineChars);
  const unsigned groups = std::min<unsigned>(static_cast<unsigned>(size / 4), kBlockBytes / 3);
  const unsigned tail_kind = groups == kBlockBytes / 3 ? 0 : static_cast<unsigned>(size % 4);
  if (groups == kBlockBytes / 3) {
    decode_whole_line(in, out);  // the block filled from the first 64 characters alone
  } else {
    decode_safe_groups(in, out, groups);
  }
  const unsigned p = 4 * groups, q = 3 * groups;
  // A short group of one character is read as one of three, as decode_block reads it; the
  // characters it lacks are those text_line holds there.
  auto value = [&](unsigned i) {
    i += p;
    return i < size ? value_of(kUnsafeTable[in[i]]) : value_of(state.text_line[i]);
  };
  const unsigned written = q + decode_short_group(out + q, tail_kind, value);
  state.block_count = static_cast<std::uint16_t>(written);
  state.tail_kind = static_cast<std::uint16_t>(size % 4);
  if (state.crypt_on == 1) apply_keystream(state);
}

void decode_whole_lines(const std::uint8_t* text, std::size_t stride, std::size_t count, std::uint8_t* out) {
#if QUIL_DECODE_AVX2
  if (vector_decoding) return decode_whole_lines_avx2(text, stride, count, out);
#endif
  for (std::size_t k = 0; k < count; ++k) decode_safe_groups(text + k * stride, out + k * kBlockBytes, kBlockBytes / 3);
}

bool all_safe_chars(std::span<const std::uint8_t> text) {
#if QUIL_DECODE_AVX2
  if (text.size() >= 32 && vector_decoding) return all_safe_chars_avx2(text.data(), text.size());
#endif
  // By ranges, which the compiler can check many bytes at a time with.
  unsigned unsafe = 0;
  for (const std::uint8_t c : text) {
    const bool digit = static_cast<std::uint8_t>(c - '0') < 10;
    const bool letter = static_cast<std::uint8_t>((c | 0x20) - 'a') < 26;
    unsafe |= !(digit | letter | (c == '[') | (c == ']'));
  }
  return unsafe == 0;
}

std::size_t count_safe_lines(std::span<const std::uint8_t> text, std::size_t width,
                             std::span<const std::uint8_t> line_end) {
  const std::size_t stride = width + line_end.size();
  const std::size_t lines = text.size() / stride;
#if QUIL_DECODE_AVX2
  if (width >= 32 && vector_decoding) return count_body_lines_avx2(text.data(), lines, width, line_end);
#endif
  std::size_t count = 0;
  for (const std::uint8_t* line = text.data(); count < lines; ++count, line += stride) {
    if (!same_line_end(line + width, line_end) || !all_safe_chars(std::span(line, width))) break;
  }
  return count;
}

bool use_vector_decoding(bool on) {
  const bool before = vector_decoding;
#if QUIL_DECODE_AVX2
  vector_decoding = on && detect_avx2();
#else
  (void)on;
#endif
  return before;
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
