// CodecState, the line codec's one run-long record, and the sizes of the line format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace quil
