// The writer's whole lines 32 characters at a time, on processors with AVX2; the portable form in
// encoder.cpp makes the same bytes and is used wherever this one is not.
#include "codec/codec_state.h"
#include "encoder_tables.h"
#include "keystream_jump.h"

#include "vector_constants.h"

namespace quil::detail {

#if QUIL_ENCODE_AVX2
namespace {

// The safe characters of the values 16 * part to 16 * part + 15, in both lanes.
constexpr Vec32 safe_chars(unsigned part) {
  Vec32 v{};
  for (unsigned k = 0; k < 32; ++k) v.bytes[k] = kSafeTable[kFirstChar + 16 * part + k % 16];
  return v;
}
constexpr Vec32 kSafe0 = safe_chars(0), kSafe1 = safe_chars(1), kSafe2 = safe_chars(2),
                kSafe3 = safe_chars(3);
// Group k of a lane's four to the low three bytes of word k: the lane holds the groups from its
// first byte in the low lane and from its fifth in the high one (see line_values).
constexpr Vec32 kGroups = {{0, 1, 2, 0x80, 3, 4, 5, 0x80, 6,  7,  8,  0x80, 9,  10, 11, 0x80,
                            4, 5, 6, 0x80, 7, 8, 9, 0x80, 10, 11, 12, 0x80, 13, 14, 15, 0x80}};
constexpr Vec32 kHighSix = splat32(0x003F3F3F);
constexpr Vec32 kLowPairs = splat32(0x00030303);
constexpr Vec32 kNibble = splat8(0x0F);
constexpr Vec32 k15 = splat8(15), k31 = splat8(31), k47 = splat8(47);

// Eight groups b0 b1 b2 (in the low three bytes of each word) to their four values: b0 >> 2,
// b1 >> 2, b2 >> 2 and the low bit pairs, b0's lowest.
QUIL_AVX2 inline __m256i group_values(__m256i words) {
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(words, 2), vec(kHighSix));
  const __m256i pairs = _mm256_and_si256(words, vec(kLowPairs));
  // b1's pair from bit 8 to bit 2 and b2's from bit 16 to bit 4; the shift by 24 keeps byte 0.
  const __m256i fourth =
      _mm256_or_si256(pairs, _mm256_or_si256(_mm256_srli_epi32(pairs, 6), _mm256_srli_epi32(pairs, 12)));
  return _mm256_or_si256(high, _mm256_slli_epi32(fourth, 24));
}

// 32 values (0-63) to their safe characters: a look-up in each quarter of the alphabet, the
// right one chosen by the value's range.
QUIL_AVX2 inline __m256i safe_chars_of(__m256i values) {
  const __m256i low = _mm256_and_si256(values, vec(kNibble));
  __m256i chars = _mm256_shuffle_epi8(vec(kSafe0), low);
  chars =
      _mm256_blendv_epi8(chars, _mm256_shuffle_epi8(vec(kSafe1), low), _mm256_cmpgt_epi8(values, vec(k15)));
  chars =
      _mm256_blendv_epi8(chars, _mm256_shuffle_epi8(vec(kSafe2), low), _mm256_cmpgt_epi8(values, vec(k31)));
  return _mm256_blendv_epi8(chars, _mm256_shuffle_epi8(vec(kSafe3), low),
                            _mm256_cmpgt_epi8(values, vec(k47)));
}

// The 64 characters of the 48 bytes in `first` (bytes 0-31) and `rest` (32-47).
QUIL_AVX2 inline void store_line(std::uint8_t* out, __m256i first, __m128i rest) {
  // Bytes 0-15 and 8-23, then 24-39 and 32-47: each lane starts at its four groups or four
  // bytes before them, which kGroups allows for.
  const __m256i low = _mm256_permute4x64_epi64(first, 0x94);  // quarters 0 1 1 2
  const __m256i upper =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_extracti128_si256(first, 1)), rest, 1);
  const __m256i high = _mm256_permute4x64_epi64(upper, 0xE9);  // quarters 1 2 2 3 of bytes 16-47
  const __m256i a = safe_chars_of(group_values(_mm256_shuffle_epi8(low, vec(kGroups))));
  const __m256i b = safe_chars_of(group_values(_mm256_shuffle_epi8(high, vec(kGroups))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
}

QUIL_AVX2 inline __m256i load256(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
QUIL_AVX2 inline __m128i load128(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One line's ending: the number field when `numbered`, then the line end.
inline void end_line(std::uint8_t* out, std::span<const std::uint8_t> line_end, bool numbered,
                     std::uint32_t& number) {
  std::uint8_t* at = out + kLineChars;
  if (numbered) {
    pack_group_with(kSafeChars, at, (number >> 16) & 0xFF, number & 0xFF, (number >> 8) & 0xFF);
    number = (number + 1) & kLineNumberMask;
    at += kNumberedLineChars - kLineChars;
  }
  put_line_end(at, line_end);
}

}  // namespace

QUIL_AVX2 void encode_lines_avx2(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out,
                                 std::size_t stride, std::span<const std::uint8_t> line_end, bool crypt,
                                 bool numbered, LineCarry& carry) {
  std::uint32_t number = carry.number;
  if (!crypt) {
    for (std::size_t b = 0; b < blocks; ++b, in += kBlockBytes, out += stride) {
      store_line(out, load256(in), load128(in + 32));
      end_line(out, line_end, numbered, number);
    }
    carry.number = number;
    return;
  }
  // The keystream as keystream_block_with makes it: each keystream byte a XOR of what the four
  // bytes of the block's first register contribute.
  const BlockJump& jump = kBlockJump;
  std::uint32_t reg = carry.reg;
  __m256i first = _mm256_setzero_si256();
  __m128i rest = _mm_setzero_si128();
  std::uint32_t inverted = 0;
  for (std::size_t b = 0; b < blocks; ++b, in += kBlockBytes, out += stride) {
    inverted = ~reg;
    const std::uint8_t* s0 = jump.stream[0][inverted & 0xFF].data();
    const std::uint8_t* s1 = jump.stream[1][(inverted >> 8) & 0xFF].data();
    const std::uint8_t* s2 = jump.stream[2][(inverted >> 16) & 0xFF].data();
    const std::uint8_t* s3 = jump.stream[3][inverted >> 24].data();
    reg = ~(jump.next[0][inverted & 0xFF] ^ jump.next[1][(inverted >> 8) & 0xFF] ^
            jump.next[2][(inverted >> 16) & 0xFF] ^ jump.next[3][inverted >> 24]);
    first = _mm256_xor_si256(_mm256_xor_si256(load256(in), load256(s0)),
                             _mm256_xor_si256(_mm256_xor_si256(load256(s1), load256(s2)), load256(s3)));
    rest = _mm_xor_si128(_mm_xor_si128(load128(in + 32), load128(s0 + 32)),
                         _mm_xor_si128(_mm_xor_si128(load128(s1 + 32), load128(s2 + 32)), load128(s3 + 32)));
    store_line(out, first, rest);
    end_line(out, line_end, numbered, number);
  }
  if (blocks > 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(carry.block.data()), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(carry.block.data() + 32), rest);
    carry.hashed = ~(jump.hashed[0][inverted & 0xFF] ^ jump.hashed[1][(inverted >> 8) & 0xFF] ^
                     jump.hashed[2][(inverted >> 16) & 0xFF] ^ jump.hashed[3][inverted >> 24]);
  }
  carry.reg = reg;
  carry.number = number;
}

bool vector_encoding = processor_has_avx2();
#else
bool vector_encoding = false;
#endif

}  // namespace quil::detail

namespace quil {

bool use_vector_encoding(bool on) {
  const bool before = detail::vector_encoding;
#if QUIL_ENCODE_AVX2
  detail::vector_encoding = on && detail::processor_has_avx2();
#else
  (void)on;
#endif
  return before;
}

}  // namespace quil
