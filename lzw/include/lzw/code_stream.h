// The packer's stream side: the code writer, which packs codes of 9 to 12 bits into bytes through
// a 1024-byte buffer and hands them to a sink, and the byte source, which reads the input through
// a second 1024-byte buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lzw/byte_stream.h"

namespace quil {

// The stream side of the packer: where codes go and where bytes come from.
struct PackerIo {
  // Receives the code stream in pieces of 1020 or 1021 bytes and one last piece; set by the caller.
  ByteSink* packed_sink = nullptr;
  // Where the bytes to pack come from, in reads of up to 1024 bytes; set by the caller.
  ByteSource* source = nullptr;
  std::uint16_t bit_position = 0;  // code bits held in out_buffer from bit 0 of byte 0
  std::array<std::uint8_t, 1024> out_buffer{};
  std::array<std::uint8_t, 1024> in_buffer{};
  std::uint16_t in_position = 0;  // next byte of in_buffer to hand out
  std::uint16_t in_count = 0;     // valid bytes in in_buffer
  // A write of the packed bytes that failed or fell short, and a read of the source that failed
  // (as opposed to its end). Either makes the packed bytes worthless, and only the caller can
  // tell them from a complete stream.
  bool write_failed = false;
  bool read_failed = false;
};

inline constexpr int kEndOfInput = -1;

// Hands the first `count` bytes of out_buffer to the sink in one write; a failure sets
// write_failed.
void write_codes(PackerIo& io, std::uint16_t count);

// A code may start at byte 1019 at the latest and then reaches into byte 1021; later codes wait
// until the bytes before theirs have gone to the sink.
inline constexpr unsigned kFirstHeldByte = 1020;

// Appends the low `width` bits of `code`. Writes 1020 or 1021 bytes first when the code would
// start at byte 1020 or later, so a code is always stored whole in the buffer. Inline because the
// packer calls it once for every code.
inline void put_code(PackerIo& io, std::uint16_t code, std::uint16_t width) {
  const unsigned start = io.bit_position;
  unsigned index = start / 8;
  const unsigned offset = start % 8;
  io.bit_position = static_cast<std::uint16_t>(start + width);
  if (index >= kFirstHeldByte) {
    write_codes(io, static_cast<std::uint16_t>(index));
    io.out_buffer[0] = io.out_buffer[index];
    io.bit_position = static_cast<std::uint16_t>(offset + width);
    index = 0;
  }
  // Every store writes three whole bytes, so the bits above the last code are always zero and
  // the OR below only ever merges into zeros.
  const std::uint32_t shifted = (std::uint32_t{code} & ((1u << width) - 1)) << offset;
  const auto low = static_cast<std::uint8_t>(shifted);
  io.out_buffer[index] = offset == 0 ? low : static_cast<std::uint8_t>(io.out_buffer[index] | low);
  io.out_buffer[index + 1] = static_cast<std::uint8_t>(shifted >> 8);
  io.out_buffer[index + 2] = static_cast<std::uint8_t>(shifted >> 16);
}
// Hands over the bytes that still hold code bits. Whatever stands behind the sink (a file's own
// buffer, say) is the caller's to finish.
void flush_codes(PackerIo& io);
// Refills in_buffer with one read of up to 1024 bytes; kEndOfInput when it delivers none, when
// the read failed (read_failed) or once a write has failed (there is no point reading on).
int refill_and_next_byte(PackerIo& io);
// The next source byte (0-255), or kEndOfInput.
inline int next_byte(PackerIo& io) {
  if (io.in_position < io.in_count) return io.in_buffer[io.in_position++];
  return refill_and_next_byte(io);
}

}  // namespace quil
