// The restore side of the packer: the inverse of lzw_pack, fed in pieces of any size.
#include <algorithm>

#include "lzw/unpacker.h"

namespace quil {
namespace {

constexpr unsigned kFullAfter = kDictionarySize - kFirstFreeCode + 1;  // data code 3839

// The width of data code k after a clear code, as the packer chose it: it widens right after the
// code emitted at the miss that created entry 512, 1024 or 2048, that is data code 255, 767, 1791.
int width_of_data_code(unsigned k) {
  if (k <= 255) return 9;
  if (k <= 767) return 10;
  if (k <= 1791) return 11;
  return 12;
}

bool is_widening_point(unsigned k) { return k == 255 || k == 767 || k == 1791; }

}  // namespace

UnpackResult LzwUnpacker::feed(std::span<const std::uint8_t> packed, const Emit& emit) {
  const std::uint8_t* p = packed.data();
  const std::uint8_t* const end = p + packed.size();
  while (p != end && error_ == UnpackResult::ok) {
    if (ended_) {
      error_ = UnpackResult::data_after_end;
      break;
    }
    // Bytes go in as long as a whole one fits, so that several codes are taken at a time.
    while (bit_count_ <= 56 && p != end) {
      bit_buffer_ |= std::uint64_t{*p++} << bit_count_;
      bit_count_ += 8;
    }
    take_codes(emit);
  }
  emit_held(emit);
  return error_;
}

UnpackResult LzwUnpacker::finish() {
  if (error_ == UnpackResult::ok && !ended_) error_ = UnpackResult::truncated;
  return error_;
}

bool LzwUnpacker::take_codes(const Emit& emit) {
  while (error_ == UnpackResult::ok && !ended_) {
    if (!started_) {
      if (bit_count_ < 9) return true;
      if ((bit_buffer_ & 0x1FF) != kClearCode) {
        error_ = UnpackResult::no_clear_code;
        return false;
      }
      bit_buffer_ >>= 9;
      bit_count_ -= 9;
      started_ = true;
      continue;
    }
    int width = width_of_data_code(data_codes_ + 1);
    if (is_widening_point(data_codes_)) {
      // The packer writes the end code at the final data code's width, one bit narrower than the
      // next data code would be. No data code that can follow here has 257 in its low bits (the
      // largest is 512, 1024 or 2048), so those bits alone tell which it is.
      const int narrow = width - 1;
      if (bit_count_ < narrow) return true;
      if ((bit_buffer_ & ((1u << narrow) - 1)) == kEndCode) width = narrow;
    }
    if (bit_count_ < width) return true;
    const auto code = static_cast<unsigned>(bit_buffer_ & ((1u << width) - 1));
    bit_buffer_ >>= width;
    bit_count_ -= width;

    if (code == kEndCode) {
      ended_ = true;
      // What is left is the rest of the last byte, which must be zero padding; a whole byte
      // more (taken in with the end code's, or coming later) is data after the end.
      if (bit_count_ >= 8 || bit_buffer_ != 0) error_ = UnpackResult::data_after_end;
      return false;
    }
    if (code == kClearCode) {
      if (data_codes_ != kFullAfter) {
        error_ = UnpackResult::undefined_code;
        return false;
      }
      data_codes_ = 0;
      next_code_ = kFirstFreeCode;
      continue;
    }
    if (data_codes_ == kFullAfter) {
      error_ = UnpackResult::undefined_code;
      return false;
    }
    take_data_code(code);
    if (held_count_ >= kDictionarySize) emit_held(emit);
  }
  return false;
}

void LzwUnpacker::take_data_code(unsigned code) {
  if (data_codes_ == 0) {
    if (code > 255) {
      error_ = UnpackResult::undefined_code;
      return;
    }
    put_string(code);
  } else {
    if (code > next_code_) {
      error_ = UnpackResult::undefined_code;
      return;
    }
    const unsigned previous_first = previous_ < 256 ? previous_ : first_[previous_];
    // The code the packer created at the miss that emitted the previous code; it may be this
    // very code (a string followed by its own first byte), whose last byte is then known.
    const unsigned entry = next_code_;
    const unsigned last = code < entry ? (code < 256 ? code : first_[code]) : previous_first;
    link_[entry] = previous_ | last << 16;
    first_[entry] = static_cast<std::uint8_t>(previous_first);
    length_[entry] = static_cast<std::uint16_t>((previous_ < 256 ? 1 : length_[previous_]) + 1);
    ++next_code_;
    put_string(code);
  }
  previous_ = code;
  ++data_codes_;
}

void LzwUnpacker::put_string(unsigned code) {
  const unsigned length = code < 256 ? 1 : length_[code];
  std::uint8_t* out = held_.data() + held_count_ + length;
  while (code >= 256) {
    const std::uint32_t link = link_[code];
    *--out = static_cast<std::uint8_t>(link >> 16);
    code = link & 0xFFFF;
  }
  *--out = static_cast<std::uint8_t>(code);
  held_count_ += length;
}

void LzwUnpacker::emit_held(const Emit& emit) {
  if (held_count_ == 0) return;
  emit(std::span<const std::uint8_t>(held_.data(), held_count_));
  held_count_ = 0;
}

}  // namespace quil
