// What the decoder and its vector form share: the table form of whole groups, which the vector
// form falls back on, the line-end test, and the vector form's entry points with the switch that
// chooses it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUIL_DECODE_AVX2 1
#endif

namespace quil::detail {

// Complete groups of safe characters to their bytes, by table (decoder.cpp).
void decode_safe_groups(const std::uint8_t* in, std::uint8_t* out, unsigned groups);

// Whether `at` holds the bytes of `line_end`: CR LF, LF or CR as a rule, compared without a call.
inline bool same_line_end(const std::uint8_t* at, std::span<const std::uint8_t> line_end) {
  switch (line_end.size()) {
    case 1: return at[0] == line_end[0];
    case 2: return at[0] == line_end[0] && at[1] == line_end[1];
    default: return std::equal(line_end.begin(), line_end.end(), at);
  }
}

// Whether the vector form is used: on by default where the processor has AVX2 (decoder_avx2.cpp).
extern bool vector_decoding;

#if QUIL_DECODE_AVX2
// Built for AVX2 whatever the build's target, and used only where the processor says it has it.
#define QUIL_AVX2 __attribute__((target("avx2")))

// The first 64 characters of `in` to 48 bytes at `out`. False, with `out` unspecified, when a
// character is none of the 64: the table form then decodes the line.
QUIL_AVX2 bool decode_whole_line_avx2(const std::uint8_t* in, std::uint8_t* out);
QUIL_AVX2 void decode_whole_lines_avx2(const std::uint8_t* text, std::size_t stride, std::size_t count,
                                       std::uint8_t* out);
// `size` is 32 or more.
QUIL_AVX2 bool all_safe_chars_avx2(const std::uint8_t* text, std::size_t size);
// count_safe_lines over the first `lines` lines of `text`.
QUIL_AVX2 std::size_t count_body_lines_avx2(const std::uint8_t* text, std::size_t lines, std::size_t width,
                                            std::span<const std::uint8_t> line_end);
#endif

}  // namespace quil::detail
