// The LZW packer: the compressor, its code stream and byte source, the packing pass that decides
// whether the run encodes the packed file, and the unpacker that the restore tool uses.
//
// Packed file format: nothing but codes, one after another, each 9 to 12 bits wide, least
// significant bit first, starting at bit 0 of byte 0 (the bit order of GIF's LZW data, without
// its sub-blocks). Codes 0-255 are roots, 256 clears the dictionary, 257 ends the stream, 258-4095
// are strings in order of creation. The stream starts with 256, clears again after data code
// 3839, and ends with 257 at the width of the final data code (one bit narrower than GIF's rule
// when the most recently created entry is 511, 1023 or 2047). The last byte is padded with zeros.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "volume/switch_set.h"
#include "platform/platform.h"

namespace quil {

inline constexpr std::uint16_t kClearCode = 256;
inline constexpr std::uint16_t kEndCode = 257;
inline constexpr std::uint16_t kFirstFreeCode = 258;
inline constexpr std::uint16_t kDictionarySize = 4096;
inline constexpr std::uint16_t kNoCode = 0xFFFF;

// The stream side of the packer: where codes go and where bytes come from.
struct PackerIo {
  platform::Handle packed_handle = 0;
  platform::Handle source_handle = 0;
  std::uint16_t bit_position = 0;            // code bits held in out_buffer from bit 0 of byte 0
  std::array<std::uint8_t, 1024> out_buffer{};
  std::array<std::uint8_t, 1024> in_buffer{};
  std::uint16_t in_position = 0;             // next byte of in_buffer to hand out
  std::uint16_t in_count = 0;                // valid bytes in in_buffer
  // A failed or short write of the packed file, and a failed read of the source (as opposed to
  // its end): either makes the packed file worthless, so the packing pass refuses to encode it.
  bool write_failed = false;
  bool read_failed = false;
};

// The dictionary is an index from (parent, byte) to child, in two parts. The home part gives each
// pair one fixed slot: the parent plus the byte's row, a multiple of kHomeStride. The slot itself
// tells the byte once the parent is known, so a word need only name the parent and the child, and
// the next lookup's slot follows from the word and the next two bytes alone. The rows come in a
// shuffled order of the bytes (times kRowOrder, an odd number, modulo 256), so that the bytes of
// text, which lie close together, do not put the children of codes a fixed distance apart into
// each other's slots. An entry whose home slot another pair took lives in the overflow part, a
// small hash table with the whole key in each word; it has room for every entry, whatever the
// data. 160 KiB in all: a larger home part would send fewer lookups to the overflow part, and a
// smaller one would stay closer to the processor, and both cost about as much as they save
// (measured with strides from 64 to 224).
inline constexpr std::uint32_t kHomeStride = 112;
inline constexpr std::uint32_t kRowOrder = 0x1D;
inline constexpr std::size_t kHomeSlots = 32768;
inline constexpr std::size_t kOverflowSlots = 8192;
static_assert((kDictionarySize - 1) + 255 * kHomeStride < kHomeSlots);

// A home word, 0 when empty:
//   bits 16-31: 4 * (child - byte), the distance in bytes from the slot where the string would
//     start again at `byte` to the child's slot, in the row of whatever byte comes next;
//   bits 0-15: parent ^ kParentMark, with kNotSpilled cleared once an entry whose home this is
//     went to the overflow part (only then can a lookup of another parent find its child there).
// An overflow word, 0 when empty: (parent << 8 | byte) << 12 | child.
inline constexpr std::uint32_t kParentMark = 0xF0F0;
inline constexpr std::uint32_t kNotSpilled = 0x8000;
static_assert((kParentMark & kNotSpilled) != 0 && (kParentMark & 0x7000) == 0x7000);

struct Dictionary {
  std::array<std::uint32_t, kHomeSlots> home;
  std::array<std::uint32_t, kOverflowSlots> overflow;
};

struct PackerState {
  Dictionary* dictionary = nullptr;  // from platform::obtain_block, kept for later runs
  std::uint16_t current_code = 0;    // code of the string matched so far
  std::uint16_t next_code = 0;       // code the next created entry gets: 258 after a reset, <= 4096
  std::uint16_t code_limit = 0;      // always 1 << code_width
  std::uint16_t code_width = 0;      // width of the codes now emitted, 9 to 12
  std::uint8_t last_byte = 0;        // the byte most recently read
  // lzw_pack's codes on their way to the code stream, each at the number of the entry its miss
  // created (the miss that finds the dictionary full puts its code at 4096).
  std::array<std::uint16_t, kDictionarySize + 1> emitted{};
};

// ---- code stream and byte source --------------------------------------------------------------

inline constexpr int kEndOfInput = -1;

// Writes the first `count` bytes of out_buffer in one write; a failure sets write_failed.
void write_codes(PackerIo& io, std::uint16_t count);

// A code may start at byte 1019 at the latest and then reaches into byte 1021; later codes wait
// until the bytes before theirs have gone to the file.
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
// Writes the bytes that still hold code bits and flushes the packed file to disk.
void flush_codes(PackerIo& io);
// Refills in_buffer with one read of up to 1024 bytes; kEndOfInput when it delivers none, when
// the read failed (read_failed) or once a write has failed (there is no point reading on).
int refill_and_next_byte(PackerIo& io);
// The next source byte (0-255), or kEndOfInput.
inline int next_byte(PackerIo& io) {
  if (io.in_position < io.in_count) return io.in_buffer[io.in_position++];
  return refill_and_next_byte(io);
}

// ---- compressor -------------------------------------------------------------------------------

inline constexpr std::size_t kDictionaryBytes = sizeof(Dictionary);

// The outcome of a lookup: the child found, or on a miss where a new child is attached.
struct ChildLink {
  std::uint16_t code = kNoCode;  // the child whose string is the parent's plus the byte
  std::uint16_t parent = 0;      // on a miss: the parent looked up
  std::uint32_t slot = 0;        // on a miss: the empty slot the new child takes, an index into
                                 // the home part, or kHomeSlots plus one into the overflow part
};

// Packs source_handle to its end into packed_handle. Returns false when the dictionary block
// could not be obtained (nothing is written then); read and write failures land in `io`.
bool lzw_pack(PackerState& state, PackerIo& io);
void reset_dictionary(PackerState& state);
ChildLink find_child(PackerState& state, std::uint16_t parent, std::uint8_t byte);
// Creates entry next_code where `miss` says, unless the dictionary is full; gives next_code
// either way.
std::uint16_t add_entry(PackerState& state, const ChildLink& miss, std::uint8_t byte);
// Whether lzw_pack matches text with its x86-64 assembly loop (the default where there is one) or
// with the same loop in C++; the packed bytes are the same either way. Gives the setting before.
// For tests and benchmarks, which run both forms.
bool use_assembly_packer(bool on);

// ---- packing pass -----------------------------------------------------------------------------

// Packs the kept input into a temporary of the run's own in the current directory (gone once it
// is closed) and keeps whichever file is not longer, clearing pack_on on fallback. Leaves the
// kept input at offset 0. Ends the run itself on failures.
void packing_pass(platform::Handle& kept_input, SwitchSet& switches, const char* source_path);

// ---- unpacker ---------------------------------------------------------------------------------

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
  std::array<std::uint8_t, kDictionarySize> first_{};  // first byte of the entry's string
  std::array<std::uint8_t, kDictionarySize> stack_{};  // one string, built back to front
  std::array<std::uint8_t, 2 * kDictionarySize> held_{};  // unpacked bytes not yet emitted
  std::size_t held_count_ = 0;
  std::uint32_t bit_buffer_ = 0;  // stream bits not yet taken, the next one in bit 0
  int bit_count_ = 0;             // valid bits in bit_buffer_; below 8 + 12 between bytes
  unsigned data_codes_ = 0;       // data codes since the last clear code
  unsigned next_code_ = kFirstFreeCode;
  unsigned previous_ = 0;         // the last data code; meaningful when data_codes_ > 0
  bool started_ = false;          // the opening clear code has been read
  bool ended_ = false;            // the end code has been read
  UnpackResult error_ = UnpackResult::ok;
};

}  // namespace quil
