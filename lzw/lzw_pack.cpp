// The compressor: GIF-style LZW over 8-bit data, 9- to 12-bit codes, cleared when full.
#include <cstddef>
#include <cstring>
#include <tuple>

#include "lzw/lzw.h"

namespace quil {
namespace {

constexpr std::uint16_t kFirstWidth = 9;
constexpr std::uint16_t kLastWidth = 12;
constexpr std::size_t kRootBytes = 256 * sizeof(DictEntry);
constexpr unsigned kCodeBits = 12;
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

// The key of a slot, already in place above the code.
constexpr std::uint32_t slot_key(std::uint32_t parent, std::uint32_t byte) {
  return (parent << 8 | byte) << kCodeBits;
}

// A slot whose word agrees with the key in all 20 key bits holds the child; an empty slot never
// does (kEmptySlot carries a parent no lookup asks for), so one compare decides.
constexpr bool holds_child(std::uint32_t word, std::uint32_t key) { return (word ^ key) < kDictionarySize; }

// The byte's part of the hash does not depend on the string matched so far, so the processor
// computes it ahead; on the path from one lookup to the next only a shift and an exclusive-or
// remain, and no mask, since a parent below 4096 shifted by three stays below 32768. For one byte,
// distinct parents get distinct slots, eight apart, which leaves room for the few collisions.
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
    if (word == kEmptySlot) return 0;
    slot = (slot + 1) & kSlotMask;
  }
}

// Appends entry `code` to the child list of `parent`.
inline void link_child(PackerState& state, std::uint32_t parent, std::uint32_t byte, std::uint32_t code) {
  auto* const block = reinterpret_cast<std::uint8_t*>(state.dictionary);
  const auto code16 = static_cast<std::uint16_t>(code);
  // DictEntry is packed to 5 bytes, so a link may sit at an odd address.
  std::memcpy(block + state.next_link[parent], &code16, sizeof code16);
  state.dictionary[code] = DictEntry{kNoCode, kNoCode, static_cast<std::uint8_t>(byte)};
  state.next_link[parent] = static_cast<std::uint16_t>(code * sizeof(DictEntry) + kNextSiblingOffset);
  state.next_link[code] = static_cast<std::uint16_t>(code * sizeof(DictEntry) + kFirstChildOffset);
}

void clear_roots(PackerState& state) {
  // Only the roots need clearing: every other entry is unreachable until it is created again,
  // and creating it initialises it, so a clear costs 1280 bytes, not 20480.
  std::memset(state.dictionary, 0xFF, kRootBytes);
  std::memcpy(state.next_link.data(), kRootLinks.data(), sizeof kRootLinks);
}

// The packing loop creates entries in the index only; this links the entries made since the
// last reset into their parents' lists, in order of creation, as if each had been appended when
// it was made.
void link_created_entries(PackerState& state) {
  std::array<std::uint32_t, kDictionarySize> key_of{};
  for (const std::uint32_t word : state.child_index) {
    if (word != kEmptySlot) key_of[word & (kDictionarySize - 1)] = word >> kCodeBits;
  }
  clear_roots(state);
  for (std::uint32_t code = kFirstFreeCode; code < state.next_code; ++code)
    link_child(state, key_of[code] >> 8, key_of[code] & 0xFF, code);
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

  // put for every code of [code, end), all of one width; the same bytes in the same pieces. Codes
  // gather in a 64-bit register and go to the buffer four bytes at a time.
  void put_all(const std::uint16_t* code, const std::uint16_t* end, std::uint32_t width) {
    const std::uint32_t mask = (1u << width) - 1;
    while (code != end) {
      unsigned index = bits_ / 8;
      if (index >= kFirstHeldByte) {
        write_codes(io_, static_cast<std::uint16_t>(index));
        out_[0] = out_[index];
        bits_ %= 8;
        index = 0;
      }
      unsigned held = bits_ % 8;
      std::uint64_t bits = out_[index] & ((1u << held) - 1);
      std::uint8_t* at = out_ + index;
      unsigned position = bits_;
      while (code != end && position < kFirstHeldByte * 8) {
        bits |= std::uint64_t{*code++ & mask} << held;
        held += width;
        position += width;
        if (held >= 32) {
          std::memcpy(at, &bits, 4);
          at += 4;
          bits >>= 32;
          held -= 32;
        }
      }
      // At most 31 bits are left; at + 4 stays inside out_buffer since `at` is below byte 1020.
      std::memcpy(at, &bits, 4);
      bits_ = position;
    }
  }

  void sync() { io_.bit_position = static_cast<std::uint16_t>(bits_); }

 private:
  PackerIo& io_;
  std::uint8_t* const out_;
  unsigned bits_;
};

// Keeps a value in a register as the compiler sees it, so that the flags computed from it stay
// data and the compiler does not turn them back into the unpredictable branches they replace.
template <typename T>
inline void opaque(T& value) {
#if defined(__GNUC__)
  asm("" : "+r"(value));
#else
  (void)value;
#endif
}

// The matching state of the packing loop, in registers while it runs.
struct Matcher {
  std::uint32_t* index;      // PackerState::child_index
  std::uint16_t* emitted;    // PackerState::emitted
  std::uint32_t current;     // code of the string matched so far
  std::uint32_t next_code;   // code of the next entry, and where the next miss's code goes
};

// Where emitted lies from child_index, for the assembly loop, which reaches both through one
// register.
constexpr std::ptrdiff_t kEmittedOffset = static_cast<std::ptrdiff_t>(offsetof(PackerState, emitted)) -
                                          static_cast<std::ptrdiff_t>(offsetof(PackerState, child_index));

// Text: misses are frequent and irregular, so a branch on hit or miss would be mispredicted at
// the end of nearly every string. Every byte runs the same instructions instead; a hit rewrites
// its slot with the word it holds, a miss stores the new entry there and emits. The slot and key
// of the next byte's lookup are made for both outcomes while the compare is still pending, so
// from one load to the next only an exclusive-or, a shift, an exclusive-or and a select remain.
// A miss whose first slot is taken by another key takes a detour that probes on (the portable
// loop leaves that byte to the careful step instead and returns where it stopped). The caller
// keeps [p, stop) within the misses the width allows, and stop short of the buffer's last byte:
// each step reads the byte after its own.
const std::uint8_t* match_branch_free(Matcher& m, const std::uint8_t* p, const std::uint8_t* stop) {
  if (p == stop) return p;
  std::uint32_t current = m.current;
  std::uint32_t byte = *p;
  std::uint32_t key = slot_key(current, byte);
  std::uint32_t slot = first_slot(current, byte);
#if defined(__GNUC__) && defined(__x86_64__)
  // The loop below in assembly: the compiler, left to itself, spills and reloads on the path from
  // one lookup to the next. Thirteen registers, so that it also builds where one is kept for the
  // frame pointer: the stored word is made again from the word and the child, and emitted is
  // reached through the index's register.
  std::uint64_t next_code = m.next_code;
  std::uint32_t* const index = m.index;
  std::uint64_t following, word, child, miss_slot, miss_key, next_slot;
  asm volatile(
      "1:\n\t"
      "movzbl 1(%[p]), %k[following]\n\t"
      "movl (%[index],%q[slot],4), %k[word]\n\t"
      "movl %k[word], %k[child]\n\t"
      "xorl %k[key], %k[child]\n\t"                    // the child, when below 4096
      "imull $0x2F1D, %k[following], %k[miss_slot]\n\t"
      "andl %[slot_mask], %k[miss_slot]\n\t"           // the following byte's spread
      "leal (,%q[child],%c[scale]), %k[next_slot]\n\t"
      "xorl %k[miss_slot], %k[next_slot]\n\t"          // next slot after a hit
      "leal (,%q[byte],%c[scale]), %k[miss_key]\n\t"
      "xorl %k[miss_key], %k[miss_slot]\n\t"           // next slot after a miss
      "movl %k[byte], %k[miss_key]\n\t"
      "shll $8, %k[miss_key]\n\t"
      "orl %k[following], %k[miss_key]\n\t"
      "shll $12, %k[miss_key]\n\t"                     // next key after a miss
      "movl %k[child], %k[key]\n\t"
      "shll $8, %k[key]\n\t"
      "orl %k[following], %k[key]\n\t"
      "shll $12, %k[key]\n\t"                          // next key after a hit
      "cmpl %[limit], %k[child]\n\t"
      "cmovael %k[miss_slot], %k[next_slot]\n\t"
      "cmovael %k[miss_key], %k[key]\n\t"
      "cmovbl %k[child], %k[byte]\n\t"                 // byte becomes the next current
      // A miss whose slot is taken by another key takes the detour at 2.
      "sbbl %k[miss_key], %k[miss_key]\n\t"
      "notl %k[miss_key]\n\t"
      "leal %c[empty_neg](%q[word]), %k[miss_slot]\n\t"
      "andl %k[miss_slot], %k[miss_key]\n\t"
      "jnz 2f\n\t"
      // The slot keeps its word on a hit and takes the new entry, key | next_code, on a miss; the
      // key is word ^ child, whatever the outcome.
      "movl %k[word], %k[miss_slot]\n\t"
      "xorl %k[child], %k[miss_slot]\n\t"
      "addl %k[next_code], %k[miss_slot]\n\t"
      "cmpl %[limit], %k[child]\n\t"
      "cmovbl %k[word], %k[miss_slot]\n\t"
      "movl %k[miss_slot], (%[index],%q[slot],4)\n\t"
      "movw %w[current], %c[emitted](%[index],%q[next_code],2)\n\t"
      "sbbq $-1, %q[next_code]\n\t"                    // one more on a miss
      "movl %k[byte], %k[current]\n\t"
      "movl %k[next_slot], %k[slot]\n\t"
      "movl %k[following], %k[byte]\n\t"
      "incq %[p]\n\t"
      "cmpq %[stop], %[p]\n\t"
      "jne 1b\n\t"
      "jmp 6f\n"
      // A miss whose slot is taken: probe on from it, as probe() does, and go on with the byte
      // after.
      "2:\n\t"
      "movl %k[current], %k[key]\n\t"
      "shll $8, %k[key]\n\t"
      "orl %k[byte], %k[key]\n\t"
      "shll $12, %k[key]\n\t"
      "movl %k[slot], %k[next_slot]\n"
      "3:\n\t"
      "incl %k[next_slot]\n\t"
      "andl %[slot_mask], %k[next_slot]\n\t"
      "movl (%[index],%q[next_slot],4), %k[word]\n\t"
      "movl %k[word], %k[child]\n\t"
      "xorl %k[key], %k[child]\n\t"
      "cmpl %[limit], %k[child]\n\t"
      "jb 4f\n\t"
      "cmpl %[empty], %k[word]\n\t"
      "jne 3b\n\t"
      "leal (%q[key],%q[next_code]), %k[word]\n\t"  // an empty slot: the new entry goes here
      "movl %k[word], (%[index],%q[next_slot],4)\n\t"
      "movw %w[current], %c[emitted](%[index],%q[next_code],2)\n\t"
      "incq %q[next_code]\n\t"
      "movl %k[byte], %k[current]\n\t"
      "jmp 5f\n"
      "4:\n\t"
      "movl %k[child], %k[current]\n"
      "5:\n\t"
      "movl %k[following], %k[byte]\n\t"
      "imull $0x2F1D, %k[byte], %k[slot]\n\t"
      "andl %[slot_mask], %k[slot]\n\t"
      "leal (,%q[current],%c[scale]), %k[word]\n\t"
      "xorl %k[word], %k[slot]\n\t"
      "movl %k[current], %k[key]\n\t"
      "shll $8, %k[key]\n\t"
      "orl %k[byte], %k[key]\n\t"
      "shll $12, %k[key]\n\t"
      "incq %[p]\n\t"
      "cmpq %[stop], %[p]\n\t"
      "jne 1b\n"
      "6:"
      : [p] "+r"(p), [current] "+r"(current), [next_code] "+r"(next_code), [slot] "+r"(slot),
        [key] "+r"(key), [byte] "+r"(byte), [following] "=&r"(following), [word] "=&r"(word),
        [child] "=&r"(child), [miss_slot] "=&r"(miss_slot), [miss_key] "=&r"(miss_key),
        [next_slot] "=&r"(next_slot)
      : [stop] "m"(stop), [index] "r"(index), [emitted] "i"(kEmittedOffset),
        [limit] "i"(kDictionarySize), [slot_mask] "i"(kSlotMask),
        [scale] "i"(1u << (kIndexSlotBits - kCodeBits)), [empty] "i"(kEmptySlot),
        [empty_neg] "i"(-static_cast<std::int32_t>(kEmptySlot))
      : "cc", "memory");
  m.current = current;
  m.next_code = static_cast<std::uint32_t>(next_code);
  return p;
#else
  std::uint32_t* const index = m.index;
  std::uint16_t* const emitted = m.emitted;
  std::uint32_t next_code = m.next_code;
  for (;;) {
    const std::uint32_t word = index[slot];
    const std::uint32_t child = word ^ key;
    const std::uint32_t following = p[1];
    const bool miss = child >= kDictionarySize;
    if (miss && word != kEmptySlot) break;
    index[slot] = miss ? key | next_code : word;
    emitted[next_code] = static_cast<std::uint16_t>(current);  // a hit's is overwritten later
    next_code += miss;
    current = miss ? byte : child;
    if (++p == stop) break;
    byte = following;
    key = slot_key(current, byte);
    slot = first_slot(current, byte);
  }
  m.current = current;
  m.next_code = next_code;
  return p;
#endif
}

// Incompressible data misses at almost every byte, which a branch predicts well; the branch-free
// loop's extra work would only cost there. Returns at a miss whose slot is taken, like the
// portable branch-free loop; it reads no byte after its own, so stop may be the buffer's end.
const std::uint8_t* match_branchy(Matcher& m, const std::uint8_t* p, const std::uint8_t* stop) {
  std::uint32_t* const index = m.index;
  std::uint16_t* const emitted = m.emitted;
  std::uint32_t current = m.current;
  std::uint32_t next_code = m.next_code;
  for (; p != stop; ++p) {
    const std::uint32_t byte = *p;
    const std::uint32_t key = slot_key(current, byte);
    const std::uint32_t slot = first_slot(current, byte);
    const std::uint32_t word = index[slot];
    if (holds_child(word, key)) {
      current = word ^ key;
      continue;
    }
    if (word != kEmptySlot) break;
    index[slot] = key | next_code;
    emitted[next_code++] = static_cast<std::uint16_t>(current);
    current = byte;
  }
  m.current = current;
  m.next_code = next_code;
  return p;
}

}  // namespace

void reset_dictionary(PackerState& state) {
  state.code_width = kFirstWidth;
  state.code_limit = 1u << kFirstWidth;
  clear_roots(state);
  std::memset(state.child_index.data(), kEmptySlotByte, sizeof state.child_index);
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
    link_child(state, miss.parent, byte, code);
    state.child_index[miss.slot] = slot_key(miss.parent, byte) | code;
    ++state.next_code;
  }
  return code;
}

// The packing loop runs over in_buffer directly. Nearly all of the packer's time is spent
// matching, so that part runs in match_branch_free or match_branchy with its state in registers;
// everything rarer - the end of a stretch, a widening, a clear - is done a byte at a time here.
// Codes wait in state.emitted and go to the code stream at the end of each input buffer and before
// every change of width, so all of them have the width in force when they are written.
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

  std::uint8_t* const in = io.in_buffer.data();
  const std::uint8_t* next = in + io.in_position;
  const std::uint8_t* end = in + io.in_count;
  std::uint32_t code_limit = state.code_limit;
  std::uint32_t code_width = state.code_width;
  std::uint32_t last_byte = static_cast<std::uint32_t>(first);
  CodeWriter writer(io);
  std::uint16_t* const emitted = state.emitted.data();
  Matcher m{state.child_index.data(), emitted, static_cast<std::uint32_t>(first), state.next_code};
  std::uint32_t written = m.next_code;  // emitted[written, ...) have not gone to the stream yet
  std::size_t buffer_codes = 0;          // codes of the current input buffer
  auto flush_emitted = [&](std::uint32_t end_code) {
    writer.put_all(emitted + written, emitted + end_code, code_width);
    buffer_codes += end_code - written;
    written = end_code;
  };
  bool branch_free = true;

  for (;;) {
    const std::uint8_t* const buffer_start = next;
    while (next != end) {
      // No miss inside [next, stop) can reach the limit of the width, so the loops need not look.
      const auto room = static_cast<std::size_t>(code_limit - m.next_code);
      const std::uint8_t* stop = static_cast<std::size_t>(end - next) > room ? next + room : end;
      if (branch_free) {
        next = match_branch_free(m, next, stop == end ? end - 1 : stop);
      } else {
        next = match_branchy(m, next, stop);
      }
      if (next == end) break;
      // The careful step, for the byte at `next`.
      const std::uint32_t byte = *next++;
      std::uint32_t slot;
      const std::uint32_t child = probe(m.index, m.current, byte, slot);
      if (child != 0) {
        m.current = child;
        continue;
      }
      // A miss: the new entry first, then the prefix at the width in force; any widening this
      // miss causes comes after it.
      const std::uint32_t code = m.next_code;
      if (code < kDictionarySize) {
        m.index[slot] = slot_key(m.current, byte) | code;
        ++m.next_code;
      }
      emitted[code] = static_cast<std::uint16_t>(m.current);
      if (code >= code_limit) [[unlikely]] {
        flush_emitted(code + 1);
        if (code_width < kLastWidth) {
          ++code_width;
          code_limit *= 2;
        } else {
          writer.put(kClearCode, code_width);
          reset_dictionary(state);
          m.next_code = state.next_code;
          written = m.next_code;
          code_limit = state.code_limit;
          code_width = state.code_width;
        }
      }
      m.current = byte;
    }
    // Misses are counted by the codes the buffer gave: when more than half its bytes missed, the
    // data does not pack and the next buffer takes the branching loop.
    flush_emitted(m.next_code);
    branch_free = 2 * buffer_codes <= static_cast<std::size_t>(end - buffer_start);
    buffer_codes = 0;
    last_byte = end[-1];
    // The buffer is used up: refill it through the byte source and go on from its first byte.
    io.in_position = io.in_count;
    if (refill_and_next_byte(io) == kEndOfInput) break;
    next = in;
    end = in + io.in_count;
  }

  writer.sync();
  state.current_code = static_cast<std::uint16_t>(m.current);
  state.next_code = static_cast<std::uint16_t>(m.next_code);
  state.code_limit = static_cast<std::uint16_t>(code_limit);
  state.code_width = static_cast<std::uint16_t>(code_width);
  state.last_byte = static_cast<std::uint8_t>(last_byte);
  link_created_entries(state);
  // Both at the width in force: after data code 255, 767 or 1791 that is one bit narrower than
  // GIF's rule, which would already have widened for a code that never comes.
  put_code(io, state.current_code, state.code_width);
  put_code(io, kEndCode, state.code_width);
  flush_codes(io);
  return true;
}

}  // namespace quil
