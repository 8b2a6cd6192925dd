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

#pragma pack(push, 1)
struct DictEntry {
  std::uint16_t first_child;   // first entry whose string is this one's plus a byte; kNoCode: none
  std::uint16_t next_sibling;  // next entry with the same parent, in order of creation; kNoCode: none
  std::uint8_t value;          // the byte this entry adds to its parent's string
};
#pragma pack(pop)
static_assert(sizeof(DictEntry) == 5);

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
  DictEntry* dictionary = nullptr;  // 4096 entries indexed by code, taken once by lzw_pack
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

// Packs io.source to its end into io.packed_sink. Returns false when the dictionary block could
// not be had (nothing is written then); read and write failures land in `io`.
bool lzw_pack(PackerState& state, PackerIo& io);
void reset_dictionary(PackerState& state);
ChildLink find_child(PackerState& state, std::uint16_t parent, std::uint8_t byte);
// Creates entry next_code at `link`, unless the dictionary is full; gives next_code either way.
std::uint16_t add_entry(PackerState& state, const ChildLink& miss, std::uint8_t byte);

}  // namespace quil
