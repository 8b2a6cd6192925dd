// The safe alphabet: the encoder's 64 characters (33..96) mapped one to one into 0-9 A-Z a-z [ ],
// in order of 6-bit value a-o, 0-9, p-v, A-Z, [, z, ], w, x, y.
#pragma once

#include <cstdint>
#include <span>

namespace quil {

// Maps `count` encoder characters (33..96) into the safe alphabet in place; other bytes stay.
void to_safe_alphabet(std::uint8_t* text, std::uint16_t count);

// The inverse of the safe alphabet for one character: its encoder character (33..96), or 0 when
// the character is none of the 64.
std::uint8_t from_safe_char(std::uint8_t c);

// Whether every character of `text` is one of the 64 of the safe alphabet (true when empty).
bool all_safe_chars(std::span<const std::uint8_t> text);

}  // namespace quil
