// The LZW packer: GIF-style LZW over 8-bit data with a dictionary of 4096 codes, 9- to 12-bit
// codes, and a clear code whenever the dictionary is full (the format is in lzw/format.h). It
// takes its bytes from a byte source and hands the code stream to a sink through PackerIo (in
// lzw/code_stream.h), and does no I/O of its own. This header also gathers the library's other
// parts, so that `lzw/lzw.h` gives all of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lzw/byte_stream.h"
#include "lzw/code_stream.h"
#include "lzw/format.h"
#include "lzw/unpacker.h"

namespace quil {

inline constexpr std::uint16_t kNoCode = 0xFFFF;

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
  Dictionary* dictionary = nullptr;  // taken once by lzw_pack and kept for later passes
  std::uint16_t current_code = 0;    // code of the string matched so far
  std::uint16_t next_code = 0;       // code the next created entry gets: 258 after a reset, <= 4096
  std::uint16_t code_limit = 0;      // always 1 << code_width
  std::uint16_t code_width = 0;      // width of the codes now emitted, 9 to 12
  std::uint8_t last_byte = 0;        // the byte most recently read
  // lzw_pack's codes on their way to the code stream, each at the number of the entry its miss
  // created (the miss that finds the dictionary full puts its code at 4096).
  std::array<std::uint16_t, kDictionarySize + 1> emitted{};
};

// ---- compressor -------------------------------------------------------------------------------

inline constexpr std::size_t kDictionaryBytes = sizeof(Dictionary);

// The outcome of a lookup: the child found, or on a miss where a new child is attached.
struct ChildLink {
  std::uint16_t code = kNoCode;  // the child whose string is the parent's plus the byte
  std::uint16_t parent = 0;      // on a miss: the parent looked up
  std::uint32_t slot = 0;        // on a miss: the empty slot the new child takes, an index into
                                 // the home part, or kHomeSlots plus one into the overflow part
};

// Packs io.source to its end into io.packed_sink. Returns false when the dictionary block could
// not be had (nothing is written then); read and write failures land in `io`.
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

}  // namespace quil
