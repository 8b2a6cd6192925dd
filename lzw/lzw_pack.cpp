// The compressor: GIF-style LZW over 8-bit data, 9- to 12-bit codes, cleared when full.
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
  // and creating it initialises it, so a clear costs 1280 bytes, not 20480.
  std::memset(state.dictionary, 0xFF, kRootBytes);
  state.next_code = kFirstFreeCode;
}

ChildLink find_child(PackerState& state, std::uint16_t parent, std::uint8_t byte) {
  DictEntry* dictionary = state.dictionary;
  std::uint16_t* link = &dictionary[parent].first_child;
  while (*link != kNoCode) {
    DictEntry& child = dictionary[*link];
    if (child.value == byte) return {*link, nullptr};
    link = &child.next_sibling;
  }
  return {kNoCode, link};
}

std::uint16_t add_entry(PackerState& state, const ChildLink& miss, std::uint8_t byte) {
  const std::uint16_t code = state.next_code;
  if (code < kDictionarySize) {
    *miss.link = code;
    state.dictionary[code] = DictEntry{kNoCode, kNoCode, byte};
    ++state.next_code;
  }
  return code;
}

bool lzw_pack(PackerState& state, PackerIo& io) {
  if (state.dictionary == nullptr) {
    state.dictionary = static_cast<DictEntry*>(platform::obtain_block(kDictionaryBytes));
    if (state.dictionary == nullptr) return false;
  }
  reset_dictionary(state);
  put_code(io, kClearCode, state.code_width);

  int byte = next_byte(io);
  if (byte == kEndOfInput) {
    // An empty source: the shortest well-formed stream, which unpacks to nothing.
    put_code(io, kEndCode, state.code_width);
    flush_codes(io);
    return true;
  }
  state.current_code = static_cast<std::uint16_t>(byte);

  while ((byte = next_byte(io)) != kEndOfInput) {
    state.last_byte = static_cast<std::uint8_t>(byte);
    const ChildLink found = find_child(state, state.current_code, state.last_byte);
    if (found.code != kNoCode) {
      state.current_code = found.code;
      continue;
    }
    const std::uint16_t code = add_entry(state, found, state.last_byte);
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
