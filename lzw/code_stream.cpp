// The packed file's bit writer and the source's byte reader, both through 1024-byte buffers.
#include "lzw/lzw.h"

namespace quil {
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
