// The unpacker: the inverse of lzw_pack, for the restore tool, in constant memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "lzw/format.h"

namespace quil {

enum class UnpackResult {
  ok,              // so far so good (after finish: the stream was complete)
  no_clear_code,   // the stream does not begin with the clear code
  undefined_code,  // a code not yet in the dictionary, or one the packer never writes there (a
                   // clear code before the dictionary is full, a data code after it is full)
  truncated,       // the packed data ended before the end code
  data_after_end,  // bytes (or non-zero padding bits) after the end code
};

// Unpacks exactly the stream that lzw_pack writes, in constant memory, from pieces of any size.
// Unpacked bytes go to `emit` in pieces, all of a piece's bytes before feed returns. The first
// error sticks: later calls return it and produce nothing more.
class LzwUnpacker {
 public:
  using Emit = std::function<void(std::span<const std::uint8_t>)>;
  UnpackResult feed(std::span<const std::uint8_t> packed, const Emit& emit);
  // Call once after the last piece.
  UnpackResult finish();

 private:
  // Takes as many whole codes from bit_buffer_ as it holds, handing held_ to `emit` whenever it
  // holds a dictionary's worth; false once the stream has ended or failed.
  bool take_codes(const Emit& emit);
  void take_data_code(unsigned code);
  void put_string(unsigned code);
  void emit_held(const Emit& emit);

  // The dictionary, one step behind the packer's: entry 256 + k is made at data code k (k >= 2)
  // from the previous code's string plus the first byte of this one. An entry's link holds its
  // prefix in the low 16 bits and its last byte above them, so that a step back along a string
  // is one load.
  std::array<std::uint32_t, kDictionarySize> link_{};
  std::array<std::uint8_t, kDictionarySize> first_{};    // first byte of the entry's string
  std::array<std::uint16_t, kDictionarySize> length_{};  // the length of the entry's string
  // Unpacked bytes not yet emitted: each string is written straight into place, back to front.
  // Below kDictionarySize before every string, which is shorter than that.
  std::array<std::uint8_t, 2 * kDictionarySize> held_{};
  std::size_t held_count_ = 0;
  std::uint64_t bit_buffer_ = 0;  // stream bits not yet taken, the next one in bit 0
  int bit_count_ = 0;             // valid bits in bit_buffer_; whole bytes go in while it has room
  unsigned data_codes_ = 0;       // data codes since the last clear code
  unsigned next_code_ = kFirstFreeCode;
  unsigned previous_ = 0;  // the last data code; meaningful when data_codes_ > 0
  bool started_ = false;   // the opening clear code has been read
  bool ended_ = false;     // the end code has been read
  UnpackResult error_ = UnpackResult::ok;
};

}  // namespace quil
