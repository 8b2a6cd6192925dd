// The safe alphabet, by table in both directions.
#include "codec/alphabet.h"

#include "alphabet_tables.h"
#include "decoder_avx2.h"

namespace quil {

void to_safe_alphabet(std::uint8_t* text, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) text[i] = detail::kSafeTable[text[i]];
}

std::uint8_t from_safe_char(std::uint8_t c) { return detail::kUnsafeTable[c]; }

bool all_safe_chars(std::span<const std::uint8_t> text) {
#if QUIL_DECODE_AVX2
  if (text.size() >= 32 && detail::vector_decoding)
    return detail::all_safe_chars_avx2(text.data(), text.size());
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

}  // namespace quil
