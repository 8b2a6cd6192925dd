// The packed format, which the packer writes and the unpacker reads.
//
// Nothing but codes, one after another, each 9 to 12 bits wide, least significant bit first,
// starting at bit 0 of byte 0 (the bit order of GIF's LZW data, without its sub-blocks). Codes
// 0-255 are roots, 256 clears the dictionary, 257 ends the stream, 258-4095 are strings in order
// of creation. The stream starts with 256, clears again after data code 3839, and ends with 257
// at the width of the final data code (one bit narrower than GIF's rule when the most recently
// created entry is 511, 1023 or 2047). The last byte is padded with zeros.
#pragma once

#include <cstdint>

namespace quil {

inline constexpr std::uint16_t kClearCode = 256;
inline constexpr std::uint16_t kEndCode = 257;
inline constexpr std::uint16_t kFirstFreeCode = 258;
inline constexpr std::uint16_t kDictionarySize = 4096;

}  // namespace quil
