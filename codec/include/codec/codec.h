// The line codec: 48-byte blocks to 64-character lines and back, the safe alphabet, the password
// keystream and the running line numbers.
//
// Line format: each group of three bytes b0 b1 b2 becomes four characters, 33 plus a 6-bit
// value each: b0>>2, b1>>2, b2>>2, and a fourth that collects the low bit pairs (b2's in bits
// 5-4, b1's in 3-2, b0's in 1-0). A short last group of one or two bytes ends with a closing
// character holding the pairs so far, the latest in bits 5-4. The encoder's characters lie in
// 33..96; `to_safe_alphabet` then maps every one of them into 0-9 A-Z a-z [ ].
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quil {

inline constexpr int kBlockBytes = 48;
inline constexpr int kLineChars = 64;
inline constexpr int kNumberedLineChars = 68;
inline constexpr std::uint32_t kLineNumberMask = 0xFFFFFF;

// The codec's one run-long record. The program keeps a single instance with static lifetime;
// tests make fresh ones.
struct CodecState {
  // Bytes at the start of key_text that crc32_key hashes: the password's length, then 4 once the
  // keystream runs. Never 0 when hashed.
  std::uint16_t key_length = 0;
  // The password, NUL-terminated, after set_password; each keystream step then overwrites its
  // first four bytes with the register. The 'z' filling is never read.
  std::array<std::uint8_t, 30> key_text = filled<30>(0x7A);
  // The block to encode, enciphered in place. Never cleared: a numbered short line carries what
  // the previous block left here (or the initial 'I' bytes when the input had no full block).
  std::array<std::uint8_t, kBlockBytes> raw_block = filled<kBlockBytes>(0x49);
  // Positions 0-63: data characters; 64-67: the line-number field.
  std::array<std::uint8_t, kNumberedLineChars> text_line = filled<kNumberedLineChars>(0x4F);
  // Encoder: byte count on entry (1-48, or 100 for a full block whose count nobody reads),
  // characters written on exit. Decoder: complete groups on entry, bytes written on exit.
  std::uint16_t block_count = 100;
  // Decoder only: characters in the short group after the complete ones (0, 2, else read as 3).
  std::uint16_t tail_kind = 0;
  // The keystream register, a CRC-32 value whose bytes are used least significant first. Runs on
  // across lines and volumes: every encode_block or decode_block call advances it 48 steps.
  std::uint32_t key_register = 0;
  // 1: blocks are enciphered (decoder: deciphered); any other value: no cipher.
  std::uint8_t crypt_on = 0;
  // 1: every line gets the line-number field.
  std::uint16_t numbering_on = 0;
  // The number the next numbered line carries; 24 bits, 16,777,215 is followed by 0.
  std::uint32_t line_number = 0;
  // Decoder only: 1 when the last field checked differed from line_number.
  std::uint16_t number_mismatch = 0;

 private:
  template <std::size_t N>
  static constexpr std::array<std::uint8_t, N> filled(std::uint8_t value) {
    std::array<std::uint8_t, N> bytes{};
    bytes.fill(value);
    return bytes;
  }
};

// ---- encoder ----------------------------------------------------------------------------------

// Numbers the line (when numbering_on), enciphers all 48 bytes of raw_block (when crypt_on is 1)
// and packs block_count bytes (low 8 bits; 0 or above 48 mean all 48) into text_line.
void encode_block(CodecState& state);

// Maps `count` encoder characters (33..96) into the safe alphabet in place; other bytes stay.
void to_safe_alphabet(std::uint8_t* text, std::uint16_t count);

// The writer's fast path for whole blocks: `input` holds whole 48-byte blocks (a rest is ignored);
// each becomes the line that encode_block with block_count 100 and to_safe_alphabet over 64
// characters (68 with numbering) make of it, followed by `line_end`, at `output`, which must hold
// that many bytes per block. The record is left exactly as that line-by-line loop leaves it.
// Gives the number of bytes written.
std::size_t encode_full_blocks(CodecState& state, std::span<const std::uint8_t> input,
                               std::span<const std::uint8_t> line_end, std::uint8_t* output);

// ---- keystream --------------------------------------------------------------------------------

// The standard CRC-32 (reflected 0xEDB88320, preset and final complement) of bytes.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);
// key_register = CRC-32 of the first key_length bytes of key_text.
void crc32_key(CodecState& state);
// Seeds the keystream with the CRC-32 of the password (a NUL-terminated string, 4-29 chars).
void set_password(CodecState& state, const char* password);
// XORs all 48 bytes of raw_block with the keystream and advances key_register 48 steps.
void apply_keystream(CodecState& state);

// ---- decoder ----------------------------------------------------------------------------------

// The inverse of the safe alphabet for one character: its encoder character (33..96), or 0 when
// the character is none of the 64.
std::uint8_t from_safe_char(std::uint8_t c);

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
// Whether every character of `text` is one of the 64 of the safe alphabet (true when empty).
bool all_safe_chars(std::span<const std::uint8_t> text);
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

// The data characters a block of n bytes (0-48) encodes to.
constexpr int encoded_length(int n) { return 4 * (n / 3) + (n % 3 ? n % 3 + 1 : 0); }

}  // namespace quil
