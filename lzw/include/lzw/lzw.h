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

#pragma pack(push, 1)
struct DictEntry {
  std::uint16_t first_child;   // first entry whose string is this one's plus a byte; kNoCode: none
  std::uint16_t next_sibling;  // next entry with the same parent, in order of creation; kNoCode: none
  std::uint8_t value;          // the byte this entry adds to its parent's string
};
#pragma pack(pop)
static_assert(sizeof(DictEntry) == 5);

// The stream side of the packer: where codes go and where bytes come from.
struct PackerIo {
  platform::Handle packed_handle = 0;
  platform::Handle source_handle = 0;
  std::uint16_t bit_position = 0;            // code bits held in out_buffer from bit 0 of byte 0
  std::array<std::uint8_t, 1024> out_buffer{};
  std::array<std::uint8_t, 1024> in_buffer{};
  std::uint16_t in_position = 0;             // next byte of in_buffer to hand out
  std::uint16_t in_count = 0;                // valid bytes in in_buffer
  // Not in the original stream layer, which ignored both: a failed or short write of the packed
  // file, and a failed read of the source (as opposed to its end). Either makes the packed file
  // worthless, so the packing pass refuses to encode it.
  bool write_failed = false;
  bool read_failed = false;
};

// The child index has two parts. The home part gives each (parent, byte) one fixed slot: the
// parent plus the byte's row, a multiple of kHomeStride. The slot itself tells the byte, so a
// word need only name the parent and the child, and the next lookup's slot is the child read
// from this one plus a term of the next byte alone. The rows come in a shuffled order of the
// bytes (times kRowOrder, an odd number, modulo 256), so that the bytes of text, which lie close
// together, do not put the children of codes a fixed distance apart into each other's slots. An
// entry whose home slot is taken lives in the overflow part, a small hash table with the whole
// key in each word; it has room for every entry, whatever the data. 160 KiB of slots in all: a
// larger home part would send fewer lookups to the overflow part, and a smaller one would stay
// closer to the processor, and both cost about as much as they save (measured with strides from
// 80 to 144).
inline constexpr std::uint32_t kHomeStride = 112;
inline constexpr std::uint32_t kRowOrder = 0x1D;
inline constexpr std::uint32_t kRowOrderInverse = 0x35;
static_assert((kRowOrder * kRowOrderInverse & 0xFF) == 1);
inline constexpr std::size_t kHomeSlots = 32768;
inline constexpr std::size_t kOverflowSlots = 8192;
inline constexpr std::size_t kIndexSlots = kHomeSlots + kOverflowSlots;
static_assert((kDictionarySize - 1) + 255 * kHomeStride < kHomeSlots);
// An empty home slot names parent 0xFFFF, beyond every code, and holds 0 where a child goes. An
// empty overflow slot holds kEmptySlot, a key of parent 257, the end code, which is never a
// string being matched. A reset empties both.
inline constexpr std::uint32_t kEmptyHome = 0x0000FFFF;
inline constexpr std::uint8_t kEmptySlotByte = 0x10;
inline constexpr std::uint32_t kEmptySlot = 0x10101010;
static_assert(kEmptySlot >> 20 == kEndCode);

struct PackerState {
  DictEntry* dictionary = nullptr;  // 4096 entries indexed by code, from platform::obtain_block
  std::uint16_t current_code = 0;   // code of the string matched so far
  std::uint16_t next_code = 0;      // code the next created entry gets: 258 after a reset, <= 4096
  std::uint16_t code_limit = 0;     // always 1 << code_width
  std::uint16_t code_width = 0;     // width of the codes now emitted, 9 to 12
  std::uint8_t last_byte = 0;       // the byte most recently read

  // A faster way to the same children. Every entry created since the last reset has exactly one
  // slot here. The child lists of `dictionary` remain the truth whenever the packer is at rest:
  // find_child and add_entry keep them up to date as they go, and lzw_pack, which answers its
  // lookups from the index alone, links the lists of the entries it created before it returns.
  //   child_index: slots [0, kHomeSlots) are the home part, a word there holding
  //     (child ^ byte) << 16 | parent, or kEmptyHome; the rest is the overflow part, open
  //     addressing with linear probing, a word there holding (parent << 8 | byte) << 12 | child,
  //     or kEmptySlot.
  //   rows: for each byte, the address of its row in child_index, for the matching loop. Set by
  //     reset_dictionary.
  //   next_link: for each code, the byte offset in the dictionary block of the link that its
  //     next child is stored in: its own first_child while it has no children, else the
  //     next_sibling of its last child. Keeping the offset rather than the last child spares the
  //     append a branch. Valid for the roots after a reset and for every linked entry.
  //   emitted: lzw_pack's codes on their way to the code stream, each at the number of the entry
  //     its miss created (the miss that finds the dictionary full puts its code at 4096).
  std::array<std::uint32_t, kIndexSlots> child_index{};
  std::array<std::uintptr_t, 256> rows{};
  std::array<std::uint16_t, kDictionarySize + 1> emitted{};
  std::array<std::uint16_t, kDictionarySize> next_link{};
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

inline constexpr std::size_t kDictionaryBytes = kDictionarySize * sizeof(DictEntry);

// The outcome of a lookup: the child found, or on a miss where a new child is attached.
struct ChildLink {
  std::uint16_t code = kNoCode;    // the child whose string is the parent's plus the byte
  std::uint8_t* link = nullptr;    // on a miss: the parent's first_child or last child's next_sibling
                                   // (two bytes, at any address: DictEntry is packed)
  std::uint16_t parent = 0;        // on a miss: the parent looked up
  std::uint16_t slot = 0;          // on a miss: the empty child_index slot the new child takes
};

// Packs source_handle to its end into packed_handle. Returns false when the dictionary block
// could not be obtained (nothing is written then); read and write failures land in `io`.
bool lzw_pack(PackerState& state, PackerIo& io);
void reset_dictionary(PackerState& state);
ChildLink find_child(PackerState& state, std::uint16_t parent, std::uint8_t byte);
// Creates entry next_code at `link`, unless the dictionary is full; gives next_code either way.
std::uint16_t add_entry(PackerState& state, const ChildLink& miss, std::uint8_t byte);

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
