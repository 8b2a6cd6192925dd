// The packed file's bit writer and the source's byte reader, both through 1024-byte buffers.
#include "lzw/lzw.h"

namespace quil {
namespace {

// A code may start at byte 1019 at the latest and then reaches into byte 1021; later codes wait
// until the bytes before theirs have gone to the file.
constexpr unsigned kFirstHeldByte = 1020;

}  // namespace

void put_code(PackerIo& io, std::uint16_t code, std::uint16_t width) {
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

void write_codes(PackerIo& io, std::uint16_t count) {
  if (!platform::write_file(io.packed_handle, io.out_buffer.data(), count)) io.write_failed = true;
}

void flush_codes(PackerIo& io) {
  const auto count = static_cast<std::uint16_t>((io.bit_position + 7) / 8);
  if (count > 0) write_codes(io, count);
  io.bit_position = 0;
  // The pass judges the packed file by its length: every byte must be on disk by then, and a
  // write that fails only now, inside the platform's buffer, must not go unnoticed.
  if (!platform::flush_file(io.packed_handle)) io.write_failed = true;
}

int refill_and_next_byte(PackerIo& io) {
  if (io.read_failed || io.write_failed) return kEndOfInput;
  const std::ptrdiff_t got = platform::read_file(io.source_handle, io.in_buffer.data(), io.in_buffer.size());
  if (got < 0) {
    io.read_failed = true;
    return kEndOfInput;
  }
  if (got == 0) return kEndOfInput;
  io.in_count = static_cast<std::uint16_t>(got);
  io.in_position = 1;
  return io.in_buffer[0];
}

}  // namespace quil
