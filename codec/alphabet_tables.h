// The safe alphabet as tables, for the codec's own files: the encoder, the decoder and its
// vector form all map through them.
#pragma once

#include <array>
#include <cstdint>

namespace quil::detail {

// The encoder's characters are 33 plus a 6-bit value.
inline constexpr std::uint8_t kFirstChar = 33;

constexpr std::array<std::uint8_t, 256> make_safe_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    int mapped = c;
    if (c >= 33 && c <= 47)
      mapped = c + 64;
    else if (c >= 58 && c <= 64)
      mapped = c + 54;
    else if (c == 92)
      mapped = 122;
    else if (c >= 94 && c <= 96)
      mapped = c + 25;
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(mapped);
  }
  return table;
}
// Encoder character to safe character; every other byte to itself.
inline constexpr std::array<std::uint8_t, 256> kSafeTable = make_safe_table();

constexpr std::array<std::uint8_t, 256> make_unsafe_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = kFirstChar; c < kFirstChar + 64; ++c)
    table[kSafeTable[static_cast<std::size_t>(c)]] = static_cast<std::uint8_t>(c);
  return table;
}
// Safe character to encoder character; 0 for the bytes that are none of the 64.
inline constexpr std::array<std::uint8_t, 256> kUnsafeTable = make_unsafe_table();

// The 6-bit value of an encoder character; only the low six bits of the difference count.
constexpr int value_of(std::uint8_t c) { return (c - kFirstChar) & 0x3F; }

}  // namespace quil::detail
