// The packed bytes' bit writer and the source's byte reader, both through 1024-byte buffers.
#include "lzw/code_stream.h"

#include <span>

namespace quil {

void write_codes(PackerIo& io, std::uint16_t count) {
  if (!io.packed_sink->write(std::span(io.out_buffer.data(), count))) io.write_failed = true;
}

void flush_codes(PackerIo& io) {
  const auto count = static_cast<std::uint16_t>((io.bit_position + 7) / 8);
  if (count > 0) write_codes(io, count);
  io.bit_position = 0;
}

int refill_and_next_byte(PackerIo& io) {
  if (io.read_failed || io.write_failed) return kEndOfInput;
  const std::ptrdiff_t got = io.source->read(io.in_buffer);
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
