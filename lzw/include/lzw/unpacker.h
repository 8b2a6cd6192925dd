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
  // Takes as many whole codes from bit_buffer_ as it holds; false once the stream has ended or
  // failed.
  bool take_codes();
  void take_data_code(unsigned code);
  void put_string(unsigned code);
  void emit_held(const Emit& emit);

  // The dictionary, one step behind the packer's: entry 256 + k is made at data code k (k >= 2)
  // from the previous code's string plus the first byte of this one.
  std::array<std::uint16_t, kDictionarySize> prefix_{};
  std::array<std::uint8_t, kDictionarySize> suffix_{};
  std::array<std::uint8_t, kDictionarySize> first_{};     // first byte of the entry's string
  std::array<std::uint8_t, kDictionarySize> stack_{};     // one string, built back to front
  std::array<std::uint8_t, 2 * kDictionarySize> held_{};  // unpacked bytes not yet emitted
  std::size_t held_count_ = 0;
  std::uint32_t bit_buffer_ = 0;  // stream bits not yet taken, the next one in bit 0
  int bit_count_ = 0;             // valid bits in bit_buffer_; below 8 + 12 between bytes
  unsigned data_codes_ = 0;       // data codes since the last clear code
  unsigned next_code_ = kFirstFreeCode;
  unsigned previous_ = 0;  // the last data code; meaningful when data_codes_ > 0
  bool started_ = false;   // the opening clear code has been read
  bool ended_ = false;     // the end code has been read
  UnpackResult error_ = UnpackResult::ok;
};

}  // namespace quil
