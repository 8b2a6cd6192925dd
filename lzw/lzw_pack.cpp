// The compressor: GIF-style LZW over 8-bit data, 9- to 12-bit codes, cleared when full.
#include <cstddef>
#include <cstring>

#include "lzw/lzw.h"

namespace quil {
namespace {

constexpr std::uint16_t kFirstWidth = 9;
constexpr std::uint16_t kLastWidth = 12;
constexpr std::size_t kRootBytes = 256 * sizeof(DictEntry);
constexpr unsigned kCodeBits = 12;
constexpr std::uint32_t kCodeMask = (1u << kCodeBits) - 1;
constexpr std::uint32_t kSlotMask = kIndexSlots - 1;
static_assert(kDictionarySize == 1u << kCodeBits);
constexpr std::size_t kFirstChildOffset = offsetof(DictEntry, first_child);
constexpr std::size_t kNextSiblingOffset = offsetof(DictEntry, next_sibling);

// The roots' next_link after a reset: each root's own first_child.
constexpr std::array<std::uint16_t, 256> kRootLinks = [] {
  std::array<std::uint16_t, 256> links{};
  for (std::size_t root = 0; root < 256; ++root)
    links[root] = static_cast<std::uint16_t>(root * sizeof(DictEntry) + kFirstChildOffset);
  return links;
}();

// The key of a slot, already in place above the code. For every parent below 4096 and every
// byte it is a multiple of 4096, so a slot whose word differs from the key by a value between 1
// and 4095 holds the child, and an empty slot (0) never matches, not even the key 0 (root 0 and
// byte 0).
constexpr std::uint32_t slot_key(std::uint32_t parent, std::uint32_t byte) {
  return (parent << 8 | byte) << kCodeBits;
}

constexpr bool holds_child(std::uint32_t word, std::uint32_t key) { return (word ^ key) - 1u < kCodeMask; }

// The byte's part of the hash does not depend on the string matched so far, so the processor
// computes it ahead; on the path from one lookup to the next only a shift and an exclusive-or
// remain, and no mask, since a parent below 4096 shifted by two stays below 16384. For one byte,
// distinct parents get distinct slots, four apart, which leaves room for the few collisions.
constexpr std::uint32_t first_slot(std::uint32_t parent, std::uint32_t byte) {
  const std::uint32_t spread = (byte * 0x2F1Du) & kSlotMask;
  return parent << (kIndexSlotBits - kCodeBits) ^ spread;
}

// Looks up the child of `parent` that adds `byte`: its code, or 0 with `slot` left at the empty
// slot where it would go.
inline std::uint32_t probe(const std::uint32_t* index, std::uint32_t parent, std::uint32_t byte,
                           std::uint32_t& slot) {
  const std::uint32_t key = slot_key(parent, byte);
  slot = first_slot(parent, byte);
  for (;;) {
    const std::uint32_t word = index[slot];
    if (holds_child(word, key)) return word ^ key;
    if (word == 0) return 0;
    slot = (slot + 1) & kSlotMask;
  }
}

// Creates entry `code` as the last child of `parent` and gives it the empty `slot` in the index.
inline void attach(PackerState& state, std::uint32_t parent, std::uint32_t byte, std::uint32_t code,
                   std::uint32_t slot) {
  auto* const block = reinterpret_cast<std::uint8_t*>(state.dictionary);
  const auto code16 = static_cast<std::uint16_t>(code);
  // DictEntry is packed to 5 bytes, so a link may sit at an odd address.
  std::memcpy(block + state.next_link[parent], &code16, sizeof code16);
  state.dictionary[code] = DictEntry{kNoCode, kNoCode, static_cast<std::uint8_t>(byte)};
  state.next_link[parent] = static_cast<std::uint16_t>(code * sizeof(DictEntry) + kNextSiblingOffset);
  state.next_link[code] = static_cast<std::uint16_t>(code * sizeof(DictEntry) + kFirstChildOffset);
  state.child_index[slot] = slot_key(parent, byte) | code;
}

// put_code with the bit position in a register: the packing loop owns io.bit_position while it
// runs and hands it back in `sync`. The bytes and the pieces written are put_code's exactly.
class CodeWriter {
 public:
  explicit CodeWriter(PackerIo& io) : io_(io), out_(io.out_buffer.data()), bits_(io.bit_position) {}

  void put(std::uint32_t code, std::uint32_t width) {
    const unsigned start = bits_;
    unsigned index = start / 8;
    const unsigned offset = start % 8;
    bits_ = start + width;
    if (index >= kFirstHeldByte) [[unlikely]] {
      write_codes(io_, static_cast<std::uint16_t>(index));
      out_[0] = out_[index];
      bits_ = offset + width;
      index = 0;
    }
    const std::uint32_t shifted = (code & ((1u << width) - 1)) << offset;
    const auto low = static_cast<std::uint8_t>(shifted);
    out_[index] = offset == 0 ? low : static_cast<std::uint8_t>(out_[index] | low);
    out_[index + 1] = static_cast<std::uint8_t>(shifted >> 8);
    out_[index + 2] = static_cast<std::uint8_t>(shifted >> 16);
  }

  void sync() { io_.bit_position = static_cast<std::uint16_t>(bits_); }

 private:
  PackerIo& io_;
  std::uint8_t* const out_;
  unsigned bits_;
};

}  // namespace

void reset_dictionary(PackerState& state) {
  state.code_width = kFirstWidth;
  state.code_limit = 1u << kFirstWidth;
  // Only the roots need clearing: every other entry is unreachable until it is created again,
  // and creating it initialises it, so a clear costs 1280 bytes, not 20480 (plus the index).
  std::memset(state.dictionary, 0xFF, kRootBytes);
  state.child_index.fill(0);
  std::memcpy(state.next_link.data(), kRootLinks.data(), sizeof kRootLinks);
  state.next_code = kFirstFreeCode;
}

ChildLink find_child(PackerState& state, std::uint16_t parent, std::uint8_t byte) {
  std::uint32_t slot = 0;
  const std::uint32_t code = probe(state.child_index.data(), parent, byte, slot);
  if (code != 0) return {static_cast<std::uint16_t>(code)};
  std::uint8_t* const link = reinterpret_cast<std::uint8_t*>(state.dictionary) + state.next_link[parent];
  return {kNoCode, link, parent, static_cast<std::uint16_t>(slot)};
}

std::uint16_t add_entry(PackerState& state, const ChildLink& miss, std::uint8_t byte) {
  const std::uint16_t code = state.next_code;
  if (code < kDictionarySize) {
    attach(state, miss.parent, byte, code, miss.slot);
    ++state.next_code;
  }
  return code;
}

// The packing loop runs over in_buffer directly, with the matched code, the next code, the width
// and the bit position in registers, because nearly all of the packer's time is spent in it: per
// byte one load of the index and a compare on the common path. It does find_child and add_entry's
// work through the same probe and attach, and keeps PackerState's fields up to date at each reset
// and at the end.
bool lzw_pack(PackerState& state, PackerIo& io) {
  if (state.dictionary == nullptr) {
    state.dictionary = static_cast<DictEntry*>(platform::obtain_block(kDictionaryBytes));
    if (state.dictionary == nullptr) return false;
  }
  reset_dictionary(state);
  put_code(io, kClearCode, state.code_width);

  const int first = next_byte(io);
  if (first == kEndOfInput) {
    // An empty source: the shortest well-formed stream, which unpacks to nothing.
    put_code(io, kEndCode, state.code_width);
    flush_codes(io);
    return true;
  }

  const std::uint32_t* const index = state.child_index.data();
  std::uint8_t* const in = io.in_buffer.data();
  const std::uint8_t* next = in + io.in_position;
  const std::uint8_t* end = in + io.in_count;
  std::uint32_t current = static_cast<std::uint32_t>(first);
  std::uint32_t next_code = state.next_code;
  std::uint32_t code_limit = state.code_limit;
  std::uint32_t code_width = state.code_width;
  std::uint32_t last_byte = current;
  CodeWriter writer(io);

  for (;;) {
    while (next != end) {
      const std::uint32_t byte = *next++;
      std::uint32_t slot;
      const std::uint32_t child = probe(index, current, byte, slot);
      if (child != 0) [[likely]] {
        current = child;
        continue;
      }
      // A miss: the new entry first, then the prefix at the width in force; any widening this
      // miss causes comes after it.
      last_byte = byte;
      const std::uint32_t code = next_code;
      if (code < kDictionarySize) {
        attach(state, current, byte, code, slot);
        ++next_code;
      }
      writer.put(current, code_width);
      if (code >= code_limit) [[unlikely]] {
        if (code_width < kLastWidth) {
          ++code_width;
          code_limit *= 2;
        } else {
          writer.put(kClearCode, code_width);
          reset_dictionary(state);
          next_code = state.next_code;
          code_limit = state.code_limit;
          code_width = state.code_width;
        }
      }
      current = byte;
    }
    // The buffer is used up: refill it through the byte source and go on from its first byte.
    io.in_position = io.in_count;
    if (refill_and_next_byte(io) == kEndOfInput) break;
    next = in;
    end = in + io.in_count;
  }

  writer.sync();
  state.current_code = static_cast<std::uint16_t>(current);
  state.next_code = static_cast<std::uint16_t>(next_code);
  state.code_limit = static_cast<std::uint16_t>(code_limit);
  state.code_width = static_cast<std::uint16_t>(code_width);
  state.last_byte = static_cast<std::uint8_t>(last_byte);
  // Both at the width in force: after data code 255, 767 or 1791 that is one bit narrower than
  // GIF's rule, which would already have widened for a code that never comes.
  put_code(io, state.current_code, state.code_width);
  put_code(io, kEndCode, state.code_width);
  flush_codes(io);
  return true;
}

}  // namespace quil
