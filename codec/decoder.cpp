// The block decoder by table look-up: four look-ups per group, the short group by hand.
#include "codec/decoder.h"

#include <algorithm>

#include "alphabet_tables.h"
#include "codec/alphabet.h"
#include "codec/keystream.h"
#include "decoder_avx2.h"

namespace quil {
namespace detail {
namespace {

// Decoding a complete group: slot k gives what character k of the group contributes to the
// three bytes (byte 0 in the low 8 bits), so a group is four look-ups OR-ed together.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_decode_slots() {
  std::array<std::array<std::uint32_t, 256>, 4> slots{};
  for (std::size_t c = 0; c < 256; ++c) {
    const auto v = static_cast<std::uint32_t>(value_of(static_cast<std::uint8_t>(c)));
    slots[0][c] = v << 2;
    slots[1][c] = v << 10;
    slots[2][c] = v << 18;
    slots[3][c] = (v & 3) | (((v >> 2) & 3) << 8) | (((v >> 4) & 3) << 16);
  }
  return slots;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kDecodeSlots = make_decode_slots();

// The same slots indexed by safe characters: from_safe_char folded into the table.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_safe_decode_slots() {
  std::array<std::array<std::uint32_t, 256>, 4> slots{};
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t c = 0; c < 256; ++c) slots[k][c] = kDecodeSlots[k][kUnsafeTable[c]];
  }
  return slots;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kSafeDecodeSlots = make_safe_decode_slots();

// The short group after the complete ones: one byte from two characters (tail_kind 2) or two
// bytes from three (any other non-zero kind), `value(i)` giving character i of the group's
// 6-bit value. Returns the bytes written.
template <typename ValueOf>
unsigned decode_short_group(std::uint8_t* out, unsigned tail_kind, ValueOf value) {
  if (tail_kind == 0) return 0;
  if (tail_kind == 2) {
    out[0] = static_cast<std::uint8_t>(value(0) * 4 + ((value(1) >> 4) & 3));
    return 1;
  }
  const int closing = value(2);
  out[0] = static_cast<std::uint8_t>(value(0) * 4 + ((closing >> 2) & 3));
  out[1] = static_cast<std::uint8_t>(value(1) * 4 + ((closing >> 4) & 3));
  return 2;
}

}  // namespace

void decode_safe_groups(const std::uint8_t* in, std::uint8_t* out, unsigned groups) {
  for (unsigned g = 0; g < groups; ++g) {
    const std::uint8_t* c = in + 4 * g;
    const std::uint32_t word = kSafeDecodeSlots[0][c[0]] | kSafeDecodeSlots[1][c[1]] |
                               kSafeDecodeSlots[2][c[2]] | kSafeDecodeSlots[3][c[3]];
    out[3 * g] = static_cast<std::uint8_t>(word);
    out[3 * g + 1] = static_cast<std::uint8_t>(word >> 8);
    out[3 * g + 2] = static_cast<std::uint8_t>(word >> 16);
  }
}

}  // namespace detail

using detail::decode_safe_groups;
using detail::value_of;

void decode_block(CodecState& state) {
  const std::uint8_t* in = state.text_line.data();
  std::uint8_t* out = state.raw_block.data();
  // A damaged line can claim more than a line holds; what does not fit in the 48 bytes of
  // raw_block is not decoded, so the result says fewer bytes than the counts asked for.
  const unsigned groups = std::min<unsigned>(state.block_count, kBlockBytes / 3);
  const unsigned tail_kind = groups == kBlockBytes / 3 ? 0 : state.tail_kind;
  for (unsigned g = 0; g < groups; ++g) {
    const std::uint8_t* c = in + 4 * g;
    const std::uint32_t word = detail::kDecodeSlots[0][c[0]] | detail::kDecodeSlots[1][c[1]] |
                               detail::kDecodeSlots[2][c[2]] | detail::kDecodeSlots[3][c[3]];
    out[3 * g] = static_cast<std::uint8_t>(word);
    out[3 * g + 1] = static_cast<std::uint8_t>(word >> 8);
    out[3 * g + 2] = static_cast<std::uint8_t>(word >> 16);
  }
  const unsigned p = 4 * groups, q = 3 * groups;
  const unsigned written =
      q + detail::decode_short_group(out + q, tail_kind, [&](unsigned i) { return value_of(in[p + i]); });
  state.block_count = static_cast<std::uint16_t>(written);
  if (state.crypt_on == 1) apply_keystream(state);
}

void decode_whole_line(const std::uint8_t* text, std::uint8_t* out) {
#if QUIL_DECODE_AVX2
  if (detail::vector_decoding && detail::decode_whole_line_avx2(text, out)) return;
#endif
  decode_safe_groups(text, out, kBlockBytes / 3);
}

void decode_safe_line(CodecState& state, std::span<const std::uint8_t> text) {
  const std::uint8_t* in = text.data();
  std::uint8_t* out = state.raw_block.data();
  const std::size_t size = std::min<std::size_t>(text.size(), kNumberedLineChars);
  const unsigned groups = std::min<unsigned>(static_cast<unsigned>(size / 4), kBlockBytes / 3);
  const unsigned tail_kind = groups == kBlockBytes / 3 ? 0 : static_cast<unsigned>(size % 4);
  if (groups == kBlockBytes / 3) {
    decode_whole_line(in, out);  // the block filled from the first 64 characters alone
  } else {
    decode_safe_groups(in, out, groups);
  }
  const unsigned p = 4 * groups, q = 3 * groups;
  // A short group of one character is read as one of three, as decode_block reads it; the
  // characters it lacks are those text_line holds there.
  auto value = [&](unsigned i) {
    i += p;
    return i < size ? value_of(detail::kUnsafeTable[in[i]]) : value_of(state.text_line[i]);
  };
  const unsigned written = q + detail::decode_short_group(out + q, tail_kind, value);
  state.block_count = static_cast<std::uint16_t>(written);
  state.tail_kind = static_cast<std::uint16_t>(size % 4);
  if (state.crypt_on == 1) apply_keystream(state);
}

void decode_whole_lines(const std::uint8_t* text, std::size_t stride, std::size_t count, std::uint8_t* out) {
#if QUIL_DECODE_AVX2
  if (detail::vector_decoding) return detail::decode_whole_lines_avx2(text, stride, count, out);
#endif
  for (std::size_t k = 0; k < count; ++k)
    decode_safe_groups(text + k * stride, out + k * kBlockBytes, kBlockBytes / 3);
}

std::size_t count_safe_lines(std::span<const std::uint8_t> text, std::size_t width,
                             std::span<const std::uint8_t> line_end) {
  const std::size_t stride = width + line_end.size();
  const std::size_t lines = text.size() / stride;
#if QUIL_DECODE_AVX2
  if (width >= 32 && detail::vector_decoding)
    return detail::count_body_lines_avx2(text.data(), lines, width, line_end);
#endif
  std::size_t count = 0;
  for (const std::uint8_t* line = text.data(); count < lines; ++count, line += stride) {
    if (!detail::same_line_end(line + width, line_end) || !all_safe_chars(std::span(line, width))) break;
  }
  return count;
}

void check_line_number(CodecState& state) {
  std::uint8_t* field = state.raw_block.data();
  const int x0 = value_of(field[0]), x1 = value_of(field[1]);
  const int x2 = value_of(field[2]), x3 = value_of(field[3]);
  field[0] = static_cast<std::uint8_t>(x0 * 4 + (x3 & 3));
  field[1] = static_cast<std::uint8_t>(x1 * 4 + ((x3 >> 2) & 3));
  field[2] = static_cast<std::uint8_t>(x2 * 4 + ((x3 >> 4) & 3));
  const std::uint32_t n = state.line_number;
  const bool same = field[0] == static_cast<std::uint8_t>(n >> 16) &&
                    field[1] == static_cast<std::uint8_t>(n) && field[2] == static_cast<std::uint8_t>(n >> 8);
  state.number_mismatch = same ? 0 : 1;
}

void advance_line_number(CodecState& state) { state.line_number = (state.line_number + 1) & kLineNumberMask; }

}  // namespace quil
