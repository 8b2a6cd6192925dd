// The block decoder, the inverse of the encoder for reading volumes back: lines of encoder or
// safe characters to bytes, deciphered when the record says so, and the line-number check. On
// processors with AVX2 the reader's whole lines are decoded 32 characters at a time; the table
// form gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/codec_state.h"

namespace quil {

// Decodes block_count complete groups and a tail_kind short group of text_line (encoder
// characters) into raw_block, sets block_count to the bytes written, and deciphers all 48 bytes
// when crypt_on is 1.
void decode_block(CodecState& state);
// The reader's fast path: decodes a line of safe characters (at most 68 are taken) as mapping
// them with from_safe_char into text_line and calling decode_block with block_count = size / 4
// and tail_kind = size % 4 would, without the copy: text_line is left untouched; raw_block,
// block_count, tail_kind and the keystream fields end as that pair of steps leaves them.
void decode_safe_line(CodecState& state, std::span<const std::uint8_t> text);
// The reader's path for the usual line, unnumbered and without cipher: the first 64 of `text`'s
// safe characters to the 48 bytes at `out`, the same bytes that decode_safe_line leaves in
// raw_block for them. The record is not involved.
void decode_whole_line(const std::uint8_t* text, std::uint8_t* out);
// decode_whole_line for `count` lines that start `stride` bytes apart from `text`, their bytes
// one block after another at `out`.
void decode_whole_lines(const std::uint8_t* text, std::size_t stride, std::size_t count, std::uint8_t* out);
// The reader's counterpart of encode_full_blocks: how many lines from the start of `text` on
// are, one after the other, `width` characters of the safe alphabet and then the bytes of
// `line_end`, all of them inside `text`.
std::size_t count_safe_lines(std::span<const std::uint8_t> text, std::size_t width,
                             std::span<const std::uint8_t> line_end);
// Whether the reader's decoding and alphabet tests may use the vector instructions of a processor
// that has them (they do by default); the results are the same either way. Gives the setting
// before. For tests, which check both forms against the same cases.
bool use_vector_decoding(bool on);
// Compares the field held in the first four bytes of raw_block with line_number (decoding it in
// place) and sets number_mismatch.
void check_line_number(CodecState& state);
void advance_line_number(CodecState& state);

}  // namespace quil
