// The compressor: GIF-style LZW over 8-bit data, 9- to 12-bit codes, cleared when full.
#include <algorithm>
#include <cstring>

#include "lzw/lzw.h"

namespace quil {
namespace {

constexpr std::uint16_t kFirstWidth = 9;
constexpr std::uint16_t kLastWidth = 12;
constexpr std::size_t kRootBytes = 256 * sizeof(DictEntry);

}  // namespace

void reset_dictionary(PackerState& state) {
  state.code_width = kFirstWidth;
  state.code_limit = 1u << kFirstWidth;
  // Only the roots need clearing: every other entry is unreachable until it is created again,
  // and creating it initialises it, so a clear costs 1280 bytes, not 20480 (plus the index).
  std::memset(state.dictionary, 0xFF, kRootBytes);
  state.child_index.fill(0);
  std::fill_n(state.last_child.begin(), 256, kNoCode);
  state.next_code = kFirstFreeCode;
}

namespace {

constexpr std::uint32_t index_key(std::uint16_t parent, std::uint8_t byte) {
  return std::uint32_t{parent} << 8 | byte;
}

// The byte's part of the hash does not depend on the string matched so far, so the processor
// computes it ahead; on the path from one lookup to the next only a shift and an exclusive-or
// remain. For one byte, distinct parents get distinct slots.
constexpr std::uint32_t first_slot(std::uint16_t parent, std::uint8_t byte) {
  const std::uint32_t spread = (std::uint32_t{byte} * 0x2F1Du) & (kIndexSlots - 1);
  return (std::uint32_t{parent} << 2 ^ spread) & (kIndexSlots - 1);
}
static_assert(kIndexSlots == 1u << 14);

}  // namespace

ChildLink find_child(PackerState& state, std::uint16_t parent, std::uint8_t byte) {
  const std::uint32_t key = index_key(parent, byte);
  std::uint32_t slot = first_slot(parent, byte);
  for (;; slot = (slot + 1) & (kIndexSlots - 1)) {
    const std::uint16_t held = state.child_index[slot];
    if (held == 0) break;
    if (state.child_key[held] == key) return {held};
  }
  const std::uint16_t last = state.last_child[parent];
  std::uint16_t* link = last == kNoCode ? &state.dictionary[parent].first_child
                                        : &state.dictionary[last].next_sibling;
  return {kNoCode, link, parent, static_cast<std::uint16_t>(slot)};
}

std::uint16_t add_entry(PackerState& state, const ChildLink& miss, std::uint8_t byte) {
  const std::uint16_t code = state.next_code;
  if (code < kDictionarySize) {
    // DictEntry is packed to 5 bytes, so the link may sit at an odd address.
    std::memcpy(miss.link, &code, sizeof code);
    state.dictionary[code] = DictEntry{kNoCode, kNoCode, byte};
    state.last_child[miss.parent] = code;
    state.last_child[code] = kNoCode;
    state.child_index[miss.slot] = code;
    state.child_key[code] = index_key(miss.parent, byte);
    ++state.next_code;
  }
  return code;
}

namespace {

// Extends the matched string (current_code) by the source's next bytes for as long as they are
// found among its children, and stops at the first byte that misses, with last_byte set to it and
// the miss describing where its entry goes; false at the end of the input. This is next_byte and
// the hit branch of the packing loop in one, taking bytes straight from in_buffer with the code
// in a local, because nearly all of the packer's time is spent here.
bool extend_match(PackerState& state, PackerIo& io, ChildLink& miss) {
  std::uint16_t current = state.current_code;
  for (;;) {
    const std::uint8_t* const begin = io.in_buffer.data();
    const std::uint8_t* next = begin + io.in_position;
    const std::uint8_t* const end = begin + io.in_count;
    int byte = kEndOfInput;
    while (next != end) {
      byte = *next++;
      const ChildLink found = find_child(state, current, static_cast<std::uint8_t>(byte));
      if (found.code == kNoCode) {
        io.in_position = static_cast<std::uint16_t>(next - begin);
        state.current_code = current;
        state.last_byte = static_cast<std::uint8_t>(byte);
        miss = found;
        return true;
      }
      current = found.code;
    }
    io.in_position = io.in_count;
    state.current_code = current;
    // The buffer is used up: refill it through the byte source and go on with what it gave.
    byte = next_byte(io);
    if (byte == kEndOfInput) return false;
    io.in_position = 0;
  }
}

}  // namespace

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
  state.current_code = static_cast<std::uint16_t>(first);

  ChildLink miss;
  while (extend_match(state, io, miss)) {
    const std::uint16_t code = add_entry(state, miss, state.last_byte);
    // The prefix goes out at the width in force; any widening this miss causes comes after it.
    put_code(io, state.current_code, state.code_width);
    if (code >= state.code_limit) {
      if (state.code_width < kLastWidth) {
        ++state.code_width;
        state.code_limit = static_cast<std::uint16_t>(state.code_limit * 2);
      } else {
        put_code(io, kClearCode, state.code_width);
        reset_dictionary(state);
      }
    }
    state.current_code = state.last_byte;
  }

  // Both at the width in force: after data code 255, 767 or 1791 that is one bit narrower than
  // GIF's rule, which would already have widened for a code that never comes.
  put_code(io, state.current_code, state.code_width);
  put_code(io, kEndCode, state.code_width);
  flush_codes(io);
  return true;
}

}  // namespace quil
