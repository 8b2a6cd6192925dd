// The compressor: GIF-style LZW over 8-bit data, 9- to 12-bit codes, cleared when full.
#include <cstddef>
#include <cstring>
#include <new>
#include <span>

#include "lzw/lzw.h"

namespace quil {
namespace {

constexpr std::uint16_t kFirstWidth = 9;
constexpr std::uint16_t kLastWidth = 12;
constexpr unsigned kCodeBits = 12;
// The most bytes taken in place at a time: enough that leaving the matching loop costs nothing,
// and few enough that the choice of loop follows the data closely.
constexpr std::size_t kViewBytes = 1 << 14;
constexpr std::uint32_t kOverflowMask = kOverflowSlots - 1;
// The bytes of one index word: a step between slots is a multiple of it.
constexpr std::uint32_t kWordBytes = sizeof(std::uint32_t);
static_assert(kDictionarySize == 1u << kCodeBits);

constexpr std::uint32_t home_row(std::uint32_t byte) { return kHomeStride * (byte * kRowOrder & 0xFF); }
// The rows in bytes from the start of the home part, for the matching loops.
constexpr std::array<std::uint32_t, 256> kRowBytes = [] {
  std::array<std::uint32_t, 256> rows{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) rows[byte] = home_row(byte) * sizeof(std::uint32_t);
  return rows;
}();

// A home word holds the child as its distance from the byte's own code, so that the half read
// by a lookup is the step from one slot to the next whatever the outcome: from the slot where the
// string would start again at the byte to the child's slot on a hit, and 0 on an empty slot,
// where it does start again. The next lookup's slot is then that step plus terms of the input
// alone, with nothing to compute between one lookup and the next.
constexpr std::uint32_t home_word(std::uint32_t parent, std::uint32_t byte, std::uint32_t child) {
  return (child - byte) << 18 | (parent ^ kParentMark);
}
constexpr std::uint32_t home_child(std::uint32_t word, std::uint32_t byte) { return (word >> 18) + byte; }
// What the low half of a home word says about a lookup of `parent`: 0 when the slot holds its
// child; below 4096 when another parent holds the slot, so the child, if any, is in the overflow
// part; else the slot is empty.
constexpr std::uint32_t home_verdict(std::uint32_t low_half, std::uint32_t parent) {
  return (low_half ^ parent ^ kParentMark) & (0xFFFF & ~kNotSpilled);
}

// The key of an overflow word, already in place above the code.
constexpr std::uint32_t slot_key(std::uint32_t parent, std::uint32_t byte) {
  return (parent << 8 | byte) << kCodeBits;
}
constexpr std::uint32_t overflow_slot(std::uint32_t parent, std::uint32_t byte) {
  return (parent << 1 ^ byte * 0x2F1Du) & kOverflowMask;
}
// Created codes start at 258, so an empty word (0) holds no child even for the key of (0, 0).
constexpr bool holds_child(std::uint32_t word, std::uint32_t key) {
  return (word ^ key) - kFirstFreeCode < kDictionarySize - kFirstFreeCode;
}

// A lookup whose home slot another parent holds, `held` being that slot's word: the child from
// the overflow part, or on a miss 0, entry `code` made there and the home word marked.
inline std::uint32_t overflow_lookup(Dictionary& dictionary, std::uint8_t* home_slot, std::uint32_t held,
                                     std::uint32_t parent, std::uint32_t byte, std::uint32_t code) {
  const std::uint32_t key = slot_key(parent, byte);
  std::uint32_t slot = overflow_slot(parent, byte);
  std::uint32_t word = dictionary.overflow[slot];
  if (held & kNotSpilled) {
    // Nothing whose home this is has gone to the overflow part, so the child is not there either.
    const std::uint32_t marked = held & ~kNotSpilled;
    std::memcpy(home_slot, &marked, sizeof marked);
    for (; word != 0; word = dictionary.overflow[slot]) slot = (slot + 1) & kOverflowMask;
  } else {
    for (; word != 0; word = dictionary.overflow[slot]) {
      if (holds_child(word, key)) return word ^ key;
      slot = (slot + 1) & kOverflowMask;
    }
  }
  dictionary.overflow[slot] = key | code;
  return 0;
}

// put_code with the bit position in a register: the packing loop owns io.bit_position while it
// runs and hands it back in `sync`. The bytes and the pieces written are put_code's exactly.
class CodeWriter {
 public:
  explicit CodeWriter(PackerIo& io) : io_(io), out_(io.out_buffer.data()), bits_(io.bit_position) {}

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

// The matching state of the packing loops, in registers while they run.
struct Matcher {
  Dictionary* dictionary;
  std::uint16_t* emitted;   // PackerState::emitted
  std::uint32_t current;    // code of the string matched so far
  std::uint32_t next_code;  // code of the next entry, and where the next miss's code goes
};

// Text: misses are frequent and irregular, so a branch on hit or miss would be mispredicted at
// the end of nearly every string. Every byte runs the same instructions instead; a hit rewrites
// its slot with the word it holds, a miss stores the new entry there and emits. From one lookup
// to the next there is only the load: the step read from the slot, and the slot where the string
// would start again at this byte in the next byte's row, which depends on the input alone and
// which the processor has worked out ahead. A lookup whose home slot another parent holds takes a
// detour through the overflow part. The caller keeps [p, stop) within the misses the width allows.
#if defined(__GNUC__) && defined(__x86_64__)
constexpr bool kHaveAssembly = true;
const std::uint8_t* match_text_assembly(Matcher& m, const std::uint8_t* p, const std::uint8_t* stop);
#else
constexpr bool kHaveAssembly = false;
#endif

// A sanitizer sees into the C++ form only, so a sanitized build runs that one unless a test asks
// for the other.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool assembly_packer = kHaveAssembly && !kSanitized;

const std::uint8_t* match_text(Matcher& m, const std::uint8_t* p, const std::uint8_t* stop) {
  Dictionary& dictionary = *m.dictionary;
  auto* const home = reinterpret_cast<std::uint8_t*>(dictionary.home.data());
  std::uint16_t* const emitted = m.emitted;
  std::uint32_t next_code = m.next_code;
  // The code of the string matched so far is previous + offset / 4: the byte before this one plus
  // the step the last lookup read (0 after a miss, when the string starts again at that byte).
  std::uint32_t previous = m.current;
  std::uint32_t offset = 0;
  for (; p != stop; ++p) {
    const std::uint32_t byte = *p;
    std::uint8_t* const row = home + kRowBytes[byte] + sizeof(std::uint32_t) * previous;
    const std::uint32_t current = offset / kWordBytes + previous;
    // The halves are loaded apart, so that the step goes straight from memory to the next address.
    std::uint16_t step;
    std::uint16_t low_half;
    std::memcpy(&step, row + offset + 2, sizeof step);
    std::memcpy(&low_half, row + offset, sizeof low_half);
    std::uint32_t next_offset = step;
    const std::uint32_t verdict = home_verdict(low_half, current);
    const std::uint32_t miss = verdict != 0;
    emitted[next_code] = static_cast<std::uint16_t>(current);  // a hit's is overwritten later
    const std::uint32_t held = std::uint32_t{step} << 16 | low_half;
    if (verdict - 1 < kDictionarySize - 1) [[unlikely]] {
      const std::uint32_t child = overflow_lookup(dictionary, row + offset, held, current, byte, next_code);
      next_code += child == 0;
      next_offset = child == 0 ? 0 : (child - byte) * sizeof(std::uint32_t);
    } else {
      const std::uint32_t made = home_word(current, byte, next_code);
      // The new entry on a miss, the word it held on a hit; a ?: here compiles to a branch.
      const std::uint32_t word = held ^ ((held ^ made) & (0u - miss));
      std::memcpy(row + offset, &word, sizeof word);
      next_code += miss;
    }
    offset = next_offset;
    previous = byte;
  }
  m.current = offset / kWordBytes + previous;
  m.next_code = next_code;
  return p;
}

#if defined(__GNUC__) && defined(__x86_64__)
// match_text in assembly: the same steps, the detour included. With gcc the C++ form comes out
// about 15 % slower, with more instructions between the loads.
const std::uint8_t* match_text_assembly(Matcher& m, const std::uint8_t* p, const std::uint8_t* stop) {
  if (p == stop) return p;
  std::uint64_t offset = 0;
  std::uint64_t previous = m.current;
  std::uint64_t next_code = m.next_code;
  std::uint8_t* const home = reinterpret_cast<std::uint8_t*>(m.dictionary->home.data());
  std::uint16_t* const emitted = m.emitted;
  std::uint64_t byte, row, step, verdict, held, current, made;
  asm volatile(
      "1:\n\t"
      "movzbl (%[p]), %k[byte]\n\t"
      "imull %[order], %k[byte], %k[row]\n\t"
      "movzbl %b[row], %k[row]\n\t"
      "imull %[row_bytes], %k[row], %k[row]\n\t"
      "addq %[home], %[row]\n\t"
      "leaq (%[row],%[previous],4), %[row]\n\t"   // where the string starts again at the byte
      "movzwl 2(%[row],%[offset]), %k[step]\n\t"  // the step to the next lookup's slot
      "movzwl (%[row],%[offset]), %k[verdict]\n\t"
      "movl (%[row],%[offset]), %k[held]\n\t"
      "movl %k[offset], %k[current]\n\t"
      "shrl $2, %k[current]\n\t"
      "addl %k[previous], %k[current]\n\t"
      "movw %w[current], (%[emitted],%[next_code],2)\n\t"
      "xorl %[mark], %k[current]\n\t"  // the parent half of a word of this parent
      "movl %k[next_code], %k[made]\n\t"
      "subl %k[byte], %k[made]\n\t"
      "shll $18, %k[made]\n\t"
      "orl %k[current], %k[made]\n\t"  // the word of a new entry
      "xorl %k[current], %k[verdict]\n\t"
      "andl %[verdict_bits], %k[verdict]\n\t"  // 0: the child is here
      "cmovel %k[held], %k[made]\n\t"          // what the slot keeps
      "subl $1, %k[verdict]\n\t"
      "sbbq $-1, %[next_code]\n\t"  // one more on a miss
      "cmpl %[taken], %k[verdict]\n\t"
      "jb 2f\n\t"
      "movl %k[made], (%[row],%[offset])\n\t"
      "movl %k[step], %k[offset]\n\t"
      "movl %k[byte], %k[previous]\n\t"
      "incq %[p]\n\t"
      "cmpq %[stop], %[p]\n\t"
      "jne 1b\n\t"
      "jmp 9f\n"
      // Another parent holds the home slot: overflow_lookup.
      "2:\n\t"
      "decq %[next_code]\n\t"
      "xorl %[mark], %k[current]\n\t"
      "movl %k[current], %k[made]\n\t"
      "shll $8, %k[made]\n\t"
      "orl %k[byte], %k[made]\n\t"
      "shll $12, %k[made]\n\t"  // the key
      "imull $0x2F1D, %k[byte], %k[verdict]\n\t"
      "addl %k[current], %k[current]\n\t"
      "xorl %k[current], %k[verdict]\n\t"
      "andl %[overflow_mask], %k[verdict]\n\t"  // the first overflow slot
      "movl %c[overflow](%[home],%[verdict],4), %k[current]\n\t"
      "testl %[not_spilled], %k[held]\n\t"
      "jz 4f\n\t"
      "andl %[spilled], %k[held]\n\t"
      "movl %k[held], (%[row],%[offset])\n"
      "3:\n\t"
      "testl %k[current], %k[current]\n\t"
      "jz 5f\n\t"
      "incl %k[verdict]\n\t"
      "andl %[overflow_mask], %k[verdict]\n\t"
      "movl %c[overflow](%[home],%[verdict],4), %k[current]\n\t"
      "jmp 3b\n"
      "4:\n\t"
      "testl %k[current], %k[current]\n\t"
      "jz 5f\n\t"
      "movl %k[current], %k[step]\n\t"
      "xorl %k[made], %k[step]\n\t"  // the child, when it is one
      "leal %c[minus_first](%q[step]), %k[held]\n\t"
      "cmpl %[created], %k[held]\n\t"
      "jb 6f\n\t"
      "incl %k[verdict]\n\t"
      "andl %[overflow_mask], %k[verdict]\n\t"
      "movl %c[overflow](%[home],%[verdict],4), %k[current]\n\t"
      "jmp 4b\n"
      "5:\n\t"
      "leal (%q[made],%q[next_code]), %k[step]\n\t"  // the new entry: key | next_code
      "movl %k[step], %c[overflow](%[home],%[verdict],4)\n\t"
      "incq %[next_code]\n\t"
      "xorl %k[offset], %k[offset]\n\t"
      "jmp 7f\n"
      "6:\n\t"
      "subl %k[byte], %k[step]\n\t"
      "shll $2, %k[step]\n\t"
      "movl %k[step], %k[offset]\n"
      "7:\n\t"
      "movl %k[byte], %k[previous]\n\t"
      "incq %[p]\n\t"
      "cmpq %[stop], %[p]\n\t"
      "jne 1b\n"
      "9:"
      : [p] "+r"(p), [offset] "+r"(offset), [previous] "+r"(previous), [next_code] "+r"(next_code),
        [byte] "=&r"(byte), [row] "=&r"(row), [step] "=&r"(step), [verdict] "=&r"(verdict),
        [held] "=&r"(held), [current] "=&r"(current), [made] "=&r"(made)
      : [stop] "m"(stop), [home] "r"(home), [emitted] "r"(emitted), [order] "i"(kRowOrder),
        [row_bytes] "i"(kHomeStride * sizeof(std::uint32_t)), [mark] "i"(kParentMark),
        [verdict_bits] "i"(0xFFFF & ~kNotSpilled), [taken] "i"(kDictionarySize - 1),
        [overflow] "i"(offsetof(Dictionary, overflow)), [overflow_mask] "i"(kOverflowMask),
        [not_spilled] "i"(kNotSpilled), [spilled] "i"(~kNotSpilled), [minus_first] "i"(-kFirstFreeCode),
        [created] "i"(kDictionarySize - kFirstFreeCode)
      : "cc", "memory");
  m.current = static_cast<std::uint32_t>(offset / sizeof(std::uint32_t) + previous);
  m.next_code = static_cast<std::uint32_t>(next_code);
  return p;
}
#endif

// Incompressible data misses at almost every byte, which a branch predicts well; the branch-free
// loop's extra work would only cost there.
const std::uint8_t* match_branchy(Matcher& m, const std::uint8_t* p, const std::uint8_t* stop) {
  Dictionary& dictionary = *m.dictionary;
  std::uint16_t* const emitted = m.emitted;
  std::uint32_t current = m.current;
  std::uint32_t next_code = m.next_code;
  for (; p != stop; ++p) {
    const std::uint32_t byte = *p;
    std::uint32_t& slot = dictionary.home[current + home_row(byte)];
    const std::uint32_t word = slot;
    const std::uint32_t verdict = home_verdict(word & 0xFFFF, current);
    if (verdict == 0) {
      current = home_child(word, byte);
      continue;
    }
    if (verdict < kDictionarySize) {
      const std::uint32_t child =
          overflow_lookup(dictionary, reinterpret_cast<std::uint8_t*>(&slot), word, current, byte, next_code);
      if (child != 0) {
        current = child;
        continue;
      }
    } else {
      slot = home_word(current, byte, next_code);
    }
    emitted[next_code++] = static_cast<std::uint16_t>(current);
    current = byte;
  }
  m.current = current;
  m.next_code = next_code;
  return p;
}

}  // namespace

bool use_assembly_packer(bool on) {
  const bool before = assembly_packer;
  assembly_packer = on && kHaveAssembly;
  return before;
}

void reset_dictionary(PackerState& state) {
  state.code_width = kFirstWidth;
  state.code_limit = 1u << kFirstWidth;
  // Empty slots are all zero bits, so a reset is one memset of the index, whose 160 KiB cost
  // about as much as the lookups of a few hundred bytes.
  std::memset(state.dictionary, 0, sizeof *state.dictionary);
  state.next_code = kFirstFreeCode;
}

ChildLink find_child(PackerState& state, std::uint16_t parent, std::uint8_t byte) {
  const Dictionary& dictionary = *state.dictionary;
  const std::uint32_t home = parent + home_row(byte);
  const std::uint32_t home_word = dictionary.home[home];
  const std::uint32_t verdict = home_verdict(home_word & 0xFFFF, parent);
  if (verdict == 0) return {static_cast<std::uint16_t>(home_child(home_word, byte))};
  if (verdict >= kDictionarySize) return {kNoCode, parent, home};
  const std::uint32_t key = slot_key(parent, byte);
  std::uint32_t slot = overflow_slot(parent, byte);
  for (std::uint32_t word; (word = dictionary.overflow[slot]) != 0; slot = (slot + 1) & kOverflowMask) {
    if ((home_word & kNotSpilled) == 0 && holds_child(word, key))
      return {static_cast<std::uint16_t>(word ^ key)};
  }
  return {kNoCode, parent, static_cast<std::uint32_t>(kHomeSlots) + slot};
}

std::uint16_t add_entry(PackerState& state, const ChildLink& miss, std::uint8_t byte) {
  const std::uint16_t code = state.next_code;
  if (code < kDictionarySize) {
    Dictionary& dictionary = *state.dictionary;
    if (miss.slot < kHomeSlots) {
      dictionary.home[miss.slot] = home_word(miss.parent, byte, code);
    } else {
      dictionary.overflow[miss.slot - kHomeSlots] = slot_key(miss.parent, byte) | code;
      dictionary.home[miss.parent + home_row(byte)] &= ~kNotSpilled;
    }
    ++state.next_code;
  }
  return code;
}

// The packing loop runs over in_buffer or the source's own buffer directly. Nearly all of the
// packer's time is spent matching, so that part runs in the matching loops with their state in
// registers; everything rarer - the end of a stretch, a widening, a clear - is done a byte at a
// time here. Codes wait in state.emitted and go to the code stream before every change of width
// and at the end, so all of them have the width in force when they are written.
bool lzw_pack(PackerState& state, PackerIo& io) {
  if (state.dictionary == nullptr) {
    // Taken once and kept for every later pass, so it is never released.
    state.dictionary = static_cast<Dictionary*>(::operator new(kDictionaryBytes, std::nothrow));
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
  Matcher m{state.dictionary, emitted, static_cast<std::uint32_t>(first), state.next_code};
  std::uint32_t written = m.next_code;  // emitted[written, ...) have not gone to the stream yet
  auto flush_emitted = [&](std::uint32_t end_code) {
    writer.put_all(emitted + written, emitted + end_code, code_width);
    written = end_code;
  };
  [[maybe_unused]] const bool assembly = assembly_packer;  // read only where there is assembly
  bool branch_free = true;
  std::size_t in_view = 0;  // [next, end) is a view of the source of this many bytes, taken once used

  for (;;) {
    const std::uint8_t* const buffer_start = next;
    std::size_t buffer_codes = 0;
    std::uint32_t counted = m.next_code;
    while (next != end) {
      // No miss inside [next, stop) can reach the limit of the width, so the loops need not look.
      const auto room = static_cast<std::size_t>(code_limit - m.next_code);
      const std::uint8_t* stop = static_cast<std::size_t>(end - next) > room ? next + room : end;
      if (!branch_free) {
        next = match_branchy(m, next, stop);
#if defined(__GNUC__) && defined(__x86_64__)
      } else if (assembly) {
        next = match_text_assembly(m, next, stop);
#endif
      } else {
        next = match_text(m, next, stop);
      }
      if (next == end) break;
      // The careful step, for the byte at `next`, whose miss widens the codes or finds the
      // dictionary full.
      const std::uint8_t byte = *next++;
      const ChildLink link = find_child(state, static_cast<std::uint16_t>(m.current), byte);
      if (link.code != kNoCode) {
        m.current = link.code;
        continue;
      }
      // A miss: the new entry first, then the prefix at the width in force; any widening this
      // miss causes comes after it.
      state.next_code = static_cast<std::uint16_t>(m.next_code);
      const std::uint32_t code = add_entry(state, link, byte);
      m.next_code = state.next_code;
      emitted[code] = static_cast<std::uint16_t>(m.current);
      if (code >= code_limit) [[unlikely]] {
        flush_emitted(code + 1);
        if (code_width < kLastWidth) {
          ++code_width;
          code_limit *= 2;
        } else {
          const std::uint16_t clear = kClearCode;
          writer.put_all(&clear, &clear + 1, code_width);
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
    if (in_view > 0) {
      io.source->take(in_view);
      in_view = 0;
    }
    // The bytes are used up. The next ones are taken where they lie in the source's own buffer
    // when it has one, which spares a copy of every byte; else in_buffer is refilled.
    if (io.write_failed) break;
    if (const std::span<const std::uint8_t> view = io.source->view(kViewBytes); !view.empty()) {
      next = view.data();
      end = next + view.size();
      in_view = view.size();
      continue;
    }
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
  // Both at the width in force: after data code 255, 767 or 1791 that is one bit narrower than
  // GIF's rule, which would already have widened for a code that never comes.
  put_code(io, state.current_code, state.code_width);
  put_code(io, kEndCode, state.code_width);
  flush_codes(io);
  return true;
}

}  // namespace quil
