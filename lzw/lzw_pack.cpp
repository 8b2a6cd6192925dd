// The compressor: GIF-style LZW over 8-bit data, 9- to 12-bit codes, cleared when full.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "lzw/lzw.h"

namespace quil {
namespace {

constexpr std::uint16_t kFirstWidth = 9;
constexpr std::uint16_t kLastWidth = 12;
constexpr std::size_t kRootBytes = 256 * sizeof(DictEntry);
constexpr unsigned kCodeBits = 12;
constexpr std::uint32_t kOverflowMask = kOverflowSlots - 1;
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

constexpr std::uint32_t home_row(std::uint32_t byte) { return kHomeStride * (byte * kRowOrder & 0xFF); }
constexpr std::uint32_t row_byte(std::uint32_t row) { return row / kHomeStride * kRowOrderInverse & 0xFF; }
constexpr std::uint32_t home_slot(std::uint32_t parent, std::uint32_t byte) { return parent + home_row(byte); }
// A home word holds its child with the byte exclusive-or'ed in, so that the half read by a lookup
// of that byte is the next code whatever the outcome: the child on a hit, and on an empty slot,
// whose half is 0, the byte itself, with which the next string starts.
constexpr std::uint32_t home_word(std::uint32_t parent, std::uint32_t byte, std::uint32_t child) {
  return (child ^ byte) << 16 | parent;
}
constexpr std::uint32_t home_next(std::uint32_t word, std::uint32_t byte) { return word >> 16 ^ byte; }

// What a home word says about a lookup of `parent`: 0 when it holds the child; below 4096 when
// another parent took the slot, so the child, if any, is in the overflow part; else the slot is
// empty.
constexpr std::uint32_t home_verdict(std::uint32_t word, std::uint32_t parent) { return (word & 0xFFFF) ^ parent; }

// The key of an overflow word, already in place above the code.
constexpr std::uint32_t slot_key(std::uint32_t parent, std::uint32_t byte) {
  return (parent << 8 | byte) << kCodeBits;
}
constexpr std::uint32_t overflow_slot(std::uint32_t parent, std::uint32_t byte) {
  return static_cast<std::uint32_t>(kHomeSlots) + ((parent << 1 ^ byte * 0x2F1Du) & kOverflowMask);
}

// Looks up the child of `parent` that adds `byte`: its code, or 0 with `slot` left at the empty
// slot where it would go.
inline std::uint32_t probe(const std::uint32_t* index, std::uint32_t parent, std::uint32_t byte,
                           std::uint32_t& slot) {
  slot = home_slot(parent, byte);
  std::uint32_t word = index[slot];
  const std::uint32_t verdict = home_verdict(word, parent);
  if (verdict == 0) return home_next(word, byte);
  if (verdict >= kDictionarySize) return 0;
  const std::uint32_t key = slot_key(parent, byte);
  slot = overflow_slot(parent, byte);
  for (;;) {
    word = index[slot];
    if ((word ^ key) < kDictionarySize) return word ^ key;
    if (word == kEmptySlot) return 0;
    slot = static_cast<std::uint32_t>(kHomeSlots) + ((slot - kHomeSlots + 1) & kOverflowMask);
  }
}

// Puts entry `child` into the empty slot that probe() left for it.
inline void store_entry(std::uint32_t* index, std::uint32_t slot, std::uint32_t parent, std::uint32_t byte,
                        std::uint32_t child) {
  index[slot] = slot < kHomeSlots ? home_word(parent, byte, child) : slot_key(parent, byte) | child;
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
  const auto& index = state.child_index;
  for (std::uint32_t slot = 0; slot < kHomeSlots; ++slot) {
    const std::uint32_t word = index[slot];
    if (word == kEmptyHome) continue;
    const std::uint32_t parent = word & 0xFFFF;
    const std::uint32_t byte = row_byte(slot - parent);
    key_of[home_next(word, byte)] = parent << 8 | byte;
  }
  for (std::size_t slot = kHomeSlots; slot < kIndexSlots; ++slot) {
    const std::uint32_t word = index[slot];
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

// The matching state of the packing loop, in registers while it runs.
struct Matcher {
  std::uint32_t* index;      // PackerState::child_index
  std::uint16_t* emitted;    // PackerState::emitted
  std::uint32_t current;     // code of the string matched so far
  std::uint32_t next_code;   // code of the next entry, and where the next miss's code goes
};

// Where emitted, rows and the overflow part lie from child_index, for the assembly loop, which
// reaches them all through one register.
constexpr std::ptrdiff_t kEmittedOffset = static_cast<std::ptrdiff_t>(offsetof(PackerState, emitted)) -
                                          static_cast<std::ptrdiff_t>(offsetof(PackerState, child_index));
constexpr std::ptrdiff_t kRowsOffset = static_cast<std::ptrdiff_t>(offsetof(PackerState, rows)) -
                                       static_cast<std::ptrdiff_t>(offsetof(PackerState, child_index));
constexpr std::ptrdiff_t kOverflowOffset = kHomeSlots * sizeof(std::uint32_t);

// Text: misses are frequent and irregular, so a branch on hit or miss would be mispredicted at
// the end of nearly every string. Every byte runs the same instructions instead; a hit rewrites
// its slot with the word it holds, a miss stores the new entry there and emits. From one lookup
// to the next only an exclusive-or and a select remain: the child read from the slot, or on a
// miss the byte, is the next slot's place in the next byte's row, and that row, which depends on
// the input alone, the processor has fetched ahead. A lookup whose home slot another parent took
// takes a detour through the overflow part (the portable loop leaves that byte to the careful
// step instead and returns where it stopped). The caller keeps [p, stop) within the misses the
// width allows.
const std::uint8_t* match_branch_free(Matcher& m, const std::uint8_t* p, const std::uint8_t* stop) {
  if (p == stop) return p;
#if defined(__GNUC__) && defined(__x86_64__) && !defined(QUIL_PORTABLE_PACKER)
  // The loop below in assembly: the compiler, left to itself, spills and reloads on the path from
  // one lookup to the next.
  std::uint64_t current = m.current;
  std::uint64_t next_code = m.next_code;
  std::uint32_t* const index = m.index;
  std::uint64_t byte, home, word, next, verdict, entry;
  asm volatile(
      "1:\n\t"
      "movzbl (%[p]), %k[byte]\n\t"
      "movq %c[rows](%[index],%q[byte],8), %[home]\n\t"
      "movl %k[next_code], %k[entry]\n\t"
      "xorl %k[byte], %k[entry]\n\t"
      "shll $16, %k[entry]\n\t"
      "orl %k[current], %k[entry]\n\t"                 // the home word of a new entry
      "movl (%[home],%q[current],4), %k[word]\n\t"
      "movzwl 2(%[home],%q[current],4), %k[next]\n\t"
      "movzwl (%[home],%q[current],4), %k[verdict]\n\t"
      "xorl %k[byte], %k[next]\n\t"                    // the next current, unless another parent's
      "xorl %k[current], %k[verdict]\n\t"              // 0: the child is here
      "cmovel %k[word], %k[entry]\n\t"                 // what the slot keeps
      "movw %w[current], %c[emitted](%[index],%q[next_code],2)\n\t"
      "subl $1, %k[verdict]\n\t"
      "sbbq $-1, %q[next_code]\n\t"                    // one more on a miss
      "cmpl %[taken], %k[verdict]\n\t"
      "jb 2f\n\t"
      "movl %k[entry], (%[home],%q[current],4)\n\t"
      "movl %k[next], %k[current]\n\t"
      "incq %[p]\n\t"
      "cmpq %[stop], %[p]\n\t"
      "jne 1b\n\t"
      "jmp 6f\n"
      // Another parent holds the home slot: the miss counted above may be a hit in the overflow
      // part. Probe it as probe() does, then go on with the byte after.
      "2:\n\t"
      "decq %q[next_code]\n\t"
      "movl %k[current], %k[entry]\n\t"
      "shll $8, %k[entry]\n\t"
      "orl %k[byte], %k[entry]\n\t"
      "shll $12, %k[entry]\n\t"                        // the key
      "imull $0x2F1D, %k[byte], %k[verdict]\n\t"
      "leal (%q[current],%q[current]), %k[word]\n\t"
      "xorl %k[word], %k[verdict]\n\t"
      "andl %[overflow_mask], %k[verdict]\n"           // the first overflow slot
      "3:\n\t"
      "movl %c[overflow](%[index],%q[verdict],4), %k[word]\n\t"
      "movl %k[word], %k[next]\n\t"
      "xorl %k[entry], %k[next]\n\t"                   // the child, when below 4096
      // Found and empty are about as frequent, so they share one path; only a slot of another
      // key, which is rare, branches (home is free here).
      "xorl %k[home], %k[home]\n\t"
      "cmpl %[empty], %k[word]\n\t"
      "sete %b[home]\n\t"
      "cmpl %[limit], %k[next]\n\t"
      "adcl $0, %k[home]\n\t"
      "testl %k[home], %k[home]\n\t"
      "jz 5f\n\t"
      "leal (%q[entry],%q[next_code]), %k[home]\n\t"   // the new entry: key | next_code
      "cmpl %[limit], %k[next]\n\t"
      "cmovbl %k[word], %k[home]\n\t"                  // found: the slot keeps its word
      "cmovael %k[byte], %k[next]\n\t"                 // empty: the byte is the next current
      "movl %k[home], %c[overflow](%[index],%q[verdict],4)\n\t"
      "movw %w[current], %c[emitted](%[index],%q[next_code],2)\n\t"
      "sbbq $-1, %q[next_code]\n\t"                    // one more when it was empty
      "movl %k[next], %k[current]\n\t"
      "incq %[p]\n\t"
      "cmpq %[stop], %[p]\n\t"
      "jne 1b\n\t"
      "jmp 6f\n"
      "5:\n\t"
      "incl %k[verdict]\n\t"
      "andl %[overflow_mask], %k[verdict]\n\t"
      "jmp 3b\n"
      "6:"
      : [p] "+r"(p), [current] "+r"(current), [next_code] "+r"(next_code), [byte] "=&r"(byte),
        [home] "=&r"(home), [word] "=&r"(word), [next] "=&r"(next), [verdict] "=&r"(verdict),
        [entry] "=&r"(entry)
      : [stop] "m"(stop), [index] "r"(index), [emitted] "i"(kEmittedOffset), [rows] "i"(kRowsOffset),
        [overflow] "i"(kOverflowOffset), [limit] "i"(kDictionarySize), [taken] "i"(kDictionarySize - 1),
        [overflow_mask] "i"(kOverflowMask), [empty] "i"(kEmptySlot)
      : "cc", "memory");
  m.current = static_cast<std::uint32_t>(current);
  m.next_code = static_cast<std::uint32_t>(next_code);
  return p;
#else
  std::uint32_t* const index = m.index;
  std::uint16_t* const emitted = m.emitted;
  std::uint32_t current = m.current;
  std::uint32_t next_code = m.next_code;
  for (; p != stop; ++p) {
    const std::uint32_t byte = *p;
    std::uint32_t& slot = index[home_slot(current, byte)];
    const std::uint32_t word = slot;
    const std::uint32_t verdict = home_verdict(word, current);
    const bool miss = verdict != 0;
    if (miss && verdict < kDictionarySize) break;
    slot = miss ? home_word(current, byte, next_code) : word;
    emitted[next_code] = static_cast<std::uint16_t>(current);  // a hit's is overwritten later
    next_code += miss;
    current = home_next(word, byte);
  }
  m.current = current;
  m.next_code = next_code;
  return p;
#endif
}

// Incompressible data misses at almost every byte, which a branch predicts well; the branch-free
// loop's extra work would only cost there. Returns at a miss whose home slot is taken, like the
// portable branch-free loop.
const std::uint8_t* match_branchy(Matcher& m, const std::uint8_t* p, const std::uint8_t* stop) {
  std::uint32_t* const index = m.index;
  std::uint16_t* const emitted = m.emitted;
  std::uint32_t current = m.current;
  std::uint32_t next_code = m.next_code;
  for (; p != stop; ++p) {
    const std::uint32_t byte = *p;
    const std::uint32_t slot = home_slot(current, byte);
    const std::uint32_t word = index[slot];
    const std::uint32_t verdict = home_verdict(word, current);
    if (verdict == 0) {
      current = home_next(word, byte);
      continue;
    }
    if (verdict < kDictionarySize) break;
    index[slot] = home_word(current, byte, next_code);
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
  std::fill_n(state.child_index.data(), kHomeSlots, kEmptyHome);
  std::memset(state.child_index.data() + kHomeSlots, kEmptySlotByte, kOverflowSlots * sizeof(std::uint32_t));
  const auto first = reinterpret_cast<std::uintptr_t>(state.child_index.data());
  for (std::uint32_t byte = 0; byte < 256; ++byte) state.rows[byte] = first + home_row(byte) * sizeof(std::uint32_t);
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
    store_entry(state.child_index.data(), miss.slot, miss.parent, byte, code);
    ++state.next_code;
  }
  return code;
}

// The packing loop runs over in_buffer directly. Nearly all of the packer's time is spent
// matching, so that part runs in match_branch_free or match_branchy with its state in registers;
// everything rarer - the end of a stretch, a widening, a clear - is done a byte at a time here.
// Codes wait in state.emitted and go to the code stream before every change of width and at the
// end, so all of them have the width in force when they are written.
bool lzw_pack(PackerState& state, PackerIo& io) {
  if (state.dictionary == nullptr) {
    // Taken once and kept for every later pass, so it is never released.
    state.dictionary = static_cast<DictEntry*>(::operator new(kDictionaryBytes, std::nothrow));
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
  auto flush_emitted = [&](std::uint32_t end_code) {
    writer.put_all(emitted + written, emitted + end_code, code_width);
    written = end_code;
  };
  bool branch_free = true;

  for (;;) {
    const std::uint8_t* const buffer_start = next;
    std::size_t buffer_codes = 0;
    std::uint32_t counted = m.next_code;
    while (next != end) {
      // No miss inside [next, stop) can reach the limit of the width, so the loops need not look.
      const auto room = static_cast<std::size_t>(code_limit - m.next_code);
      const std::uint8_t* stop = static_cast<std::size_t>(end - next) > room ? next + room : end;
      if (branch_free) {
        next = match_branch_free(m, next, stop);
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
        store_entry(m.index, slot, m.current, byte, code);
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
          buffer_codes += code + 1 - counted;
          reset_dictionary(state);
          counted = state.next_code;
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
    buffer_codes += m.next_code - counted;
    branch_free = 2 * buffer_codes <= static_cast<std::size_t>(end - buffer_start);
    last_byte = end[-1];
    // The buffer is used up: refill it through the byte source and go on from its first byte.
    io.in_position = io.in_count;
    if (refill_and_next_byte(io) == kEndOfInput) break;
    next = in;
    end = in + io.in_count;
  }

  flush_emitted(m.next_code);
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
