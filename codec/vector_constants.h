// What the codec's two AVX2 forms, the encoder's and the decoder's, share: vector constants spelt
// as bytes at compile time, and whether the processor runs AVX2. Both are built for AVX2 whatever
// the build's target and used only where the processor says it has it.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#ifndef QUIL_AVX2
#define QUIL_AVX2 __attribute__((target("avx2")))
#endif

namespace quil::detail {

// A vector's 32 bytes, lowest first.
struct alignas(32) Vec32 {
  std::uint8_t bytes[32];
};

constexpr Vec32 splat32(std::uint32_t value) {
  Vec32 v{};
  for (unsigned k = 0; k < 32; ++k) v.bytes[k] = static_cast<std::uint8_t>(value >> (8 * (k % 4)));
  return v;
}
constexpr Vec32 splat8(std::uint8_t value) { return splat32(value * 0x01010101u); }
constexpr Vec32 both_lanes(const std::array<std::uint8_t, 16>& lane) {
  Vec32 v{};
  for (std::size_t k = 0; k < 32; ++k) v.bytes[k] = lane[k % 16];
  return v;
}

QUIL_AVX2 inline __m256i vec(const Vec32& v) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(v.bytes));
}

inline bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace quil::detail
#endif
