// The reader's whole lines 32 characters at a time, on processors with AVX2; the table form in
// decoder.cpp gives the same bytes and takes over wherever this one cannot.
#include "decoder_avx2.h"

#include "codec/codec_state.h"

#include "vector_constants.h"

namespace quil::detail {

#if QUIL_DECODE_AVX2
namespace {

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
constexpr Vec32 kStepInRow7 =
    both_lanes({0, 0, 0, 0, 0, 0, 0, 87 - 58, 87 - 58, 87 - 58, 87 - 63, 0, 0, 0, 0, 0});
// Spreads a group's fourth value over the three bytes: its bit pairs land at bits 0, 8 and 16.
constexpr Vec32 kSpreadPairs = splat32(1 | 1 << 6 | 1 << 12);
constexpr Vec32 kPairs = splat32(0x00030303);
constexpr Vec32 kSqueeze = both_lanes({0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80});
constexpr Vec32 kGather = {{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0,  //
                            5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}};

// The 6-bit values of 32 safe characters; the bytes of `bad` that come out non-zero mark the
// characters that are none of the 64 (their values are then meaningless).
QUIL_AVX2 inline __m256i safe_values_avx2(__m256i c, __m256i& bad) {
  const __m256i low = _mm256_and_si256(c, vec(kNibble));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), vec(kNibble));
  const __m256i member = _mm256_and_si256(_mm256_shuffle_epi8(vec(kByLowNibble), low),
                                          _mm256_shuffle_epi8(vec(kByHighNibble), high));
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

}  // namespace

QUIL_AVX2 bool decode_whole_line_avx2(const std::uint8_t* in, std::uint8_t* out) {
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

QUIL_AVX2 bool all_safe_chars_avx2(const std::uint8_t* text, std::size_t size) {
  __m256i bad = _mm256_setzero_si256();
  for (std::size_t at = 0; at < size; at += 32) {
    // The last piece ends where the text does, some characters before it checked again.
    const std::size_t from = std::min(at, size - 32);
    safe_values_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + from)), bad);
  }
  return _mm256_testz_si256(bad, bad);
}

namespace {

// The loops over many lines, in one call so that the constants are loaded once for all of them.
QUIL_AVX2 inline std::size_t count_safe_lines_avx2(const std::uint8_t* text, std::size_t lines,
                                                   std::size_t width,
                                                   std::span<const std::uint8_t> line_end) {
  const std::size_t stride = width + line_end.size();
  std::size_t count = 0;
  for (const std::uint8_t* line = text; count < lines; ++count, line += stride) {
    if (!same_line_end(line + width, line_end) || !all_safe_chars_avx2(line, width)) break;
  }
  return count;
}

}  // namespace

// The widths of body lines are made known to the compiler, which then checks a line's characters
// without a loop.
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

bool vector_decoding = processor_has_avx2();
#else
bool vector_decoding = false;
#endif

}  // namespace quil::detail

namespace quil {

bool use_vector_decoding(bool on) {
  const bool before = detail::vector_decoding;
#if QUIL_DECODE_AVX2
  detail::vector_decoding = on && detail::processor_has_avx2();
#else
  (void)on;
#endif
  return before;
}

}  // namespace quil
