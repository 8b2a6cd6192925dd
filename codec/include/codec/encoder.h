// The block encoder: up to 48 bytes to a line of up to 64 characters, three bytes to four, with
// the keystream applied first and the line-number field added when the record says so.
//
// Each group of three bytes b0 b1 b2 becomes four characters, 33 plus a 6-bit value each: b0>>2,
// b1>>2, b2>>2, and a fourth that collects the low bit pairs (b2's in bits 5-4, b1's in 3-2, b0's
// in 1-0). A short last group of one or two bytes ends with a closing character holding the
// pairs so far, the latest in bits 5-4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/codec_state.h"

namespace quil {

// Numbers the line (when numbering_on), enciphers all 48 bytes of raw_block (when crypt_on is 1)
// and packs block_count bytes (low 8 bits; 0 or above 48 mean all 48) into text_line.
void encode_block(CodecState& state);

// The writer's fast path for whole blocks: `input` holds whole 48-byte blocks (a rest is ignored);
// each becomes the line that encode_block with block_count 100 and to_safe_alphabet over 64
// characters (68 with numbering) make of it, followed by `line_end`, at `output`, which must hold
// that many bytes per block. The record is left exactly as that line-by-line loop leaves it.
// Gives the number of bytes written.
std::size_t encode_full_blocks(CodecState& state, std::span<const std::uint8_t> input,
                               std::span<const std::uint8_t> line_end, std::uint8_t* output);

// Whether encode_full_blocks may use the vector instructions of a processor that has them (it does
// by default); the bytes are the same either way. Gives the setting before. For tests and
// benchmarks, which run both forms.
bool use_vector_encoding(bool on);

// The data characters a block of n bytes (0-48) encodes to.
constexpr int encoded_length(int n) { return 4 * (n / 3) + (n % 3 ? n % 3 + 1 : 0); }

}  // namespace quil
