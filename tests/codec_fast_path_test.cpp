// encode_full_blocks, in both of its forms, against the line-by-line loop it replaces in the
// volume writer: the same bytes out, and the same record afterwards, field by field, for every
// numbering and cipher setting and across the 24-bit line-number wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/support/decoder_forms.h"
#include "tests/support/run.h"

using quil::test::with_each_decoder_form;

namespace quil {
namespace {

constexpr std::uint8_t kCrLf[] = {'\r', '\n'};

std::vector<std::uint8_t> line_by_line(CodecState& s, const std::string& input) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + kBlockBytes <= input.size(); at += kBlockBytes) {
    std::memcpy(s.raw_block.data(), input.data() + at, kBlockBytes);
    s.block_count = 100;
    encode_block(s);
    const int width = s.numbering_on == 1 ? kNumberedLineChars : kLineChars;
    to_safe_alphabet(s.text_line.data(), static_cast<std::uint16_t>(width));
    out.insert(out.end(), s.text_line.begin(), s.text_line.begin() + width);
    out.insert(out.end(), kCrLf, kCrLf + 2);
  }
  return out;
}

void expect_same_record(const CodecState& a, const CodecState& b) {
  EXPECT_EQ(a.key_length, b.key_length);
  EXPECT_EQ(a.key_text, b.key_text);
  EXPECT_EQ(a.raw_block, b.raw_block);
  EXPECT_EQ(a.text_line, b.text_line);
  EXPECT_EQ(a.block_count, b.block_count);
  EXPECT_EQ(a.tail_kind, b.tail_kind);
  EXPECT_EQ(a.key_register, b.key_register);
  EXPECT_EQ(a.crypt_on, b.crypt_on);
  EXPECT_EQ(a.numbering_on, b.numbering_on);
  EXPECT_EQ(a.line_number, b.line_number);
  EXPECT_EQ(a.number_mismatch, b.number_mismatch);
}

// Runs a check with the vector form of the whole-line encoder off and, where the processor has
// it, on.
template <typename Check>
void with_each_encoder_form(Check check) {
  for (bool vector : {false, true}) {
    SCOPED_TRACE(vector ? "vector form" : "plain form");
    const bool before = use_vector_encoding(vector);
    check();
    use_vector_encoding(before);
  }
}

// Checks encode_full_blocks on `input` from the record `reference` against the line-by-line loop.
void expect_same_as_line_by_line(CodecState reference, const std::string& input) {
  CodecState fast = reference;
  const std::vector<std::uint8_t> expected = line_by_line(reference, input);
  std::vector<std::uint8_t> out(input.size() / kBlockBytes * (kNumberedLineChars + 2) + 1, 0xEE);
  const std::size_t written = encode_full_blocks(
      fast, std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), kCrLf, out.data());
  ASSERT_EQ(written, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  EXPECT_EQ(out[written], 0xEE);
  expect_same_record(fast, reference);
}

TEST(EncodeFullBlocks, SameBytesAndRecordAsTheLineByLineLoop) {
  with_each_encoder_form([] {
    for (std::uint16_t numbering : {0, 1, 2}) {
      for (std::uint8_t crypt : {0, 1, 3}) {
        for (std::size_t blocks : {0, 1, 2, 7, 300}) {
          for (std::uint32_t first_number : {0u, 0xFFFFFEu}) {
            SCOPED_TRACE(testing::Message() << "numbering " << numbering << " crypt " << int{crypt}
                                            << " blocks " << blocks << " from " << first_number);
            CodecState reference;
            reference.numbering_on = numbering;
            reference.crypt_on = crypt;
            reference.line_number = first_number;
            if (crypt != 0) set_password(reference, "secret");
            // A rest past the whole blocks is left alone.
            expect_same_as_line_by_line(reference, test::random_bytes(blocks * kBlockBytes + 5, 11));
          }
        }
      }
    }
  });
}

// Every byte value in every column of a line, plain and enciphered: line k of 256 holds byte k
// in every column, so each column's every value and bit pattern is encoded in each form.
TEST(EncodeFullBlocks, EveryByteInEveryColumn) {
  std::string input;
  for (int k = 0; k < 256; ++k) {
    for (int column = 0; column < kBlockBytes; ++column)
      input.push_back(static_cast<char>(column % 3 == 0 ? k : (k * 7 + column * 31) & 0xFF));
  }
  with_each_encoder_form([&] {
    for (std::uint8_t crypt : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "crypt " << int{crypt});
      CodecState reference;
      reference.crypt_on = crypt;
      if (crypt != 0) set_password(reference, "secret");
      expect_same_as_line_by_line(reference, input);
    }
  });
}

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// What decode_safe_line must leave: from_safe_char into text_line, then decode_block.
void expect_decodes_as_reference(const CodecState& before, const std::vector<std::uint8_t>& text) {
  CodecState reference = before;
  CodecState fast = before;
  const std::size_t taken = std::min<std::size_t>(text.size(), kNumberedLineChars);
  for (std::size_t i = 0; i < taken; ++i) reference.text_line[i] = from_safe_char(text[i]);
  reference.block_count = static_cast<std::uint16_t>(taken / 4);
  reference.tail_kind = static_cast<std::uint16_t>(taken % 4);
  decode_block(reference);
  decode_safe_line(fast, text);
  reference.text_line = fast.text_line;  // left untouched by the fast path
  expect_same_record(fast, reference);
}

// One of the 64 safe characters for any byte.
std::uint8_t to_safe_char(std::uint8_t byte) {
  std::uint8_t c = static_cast<std::uint8_t>(33 + byte % 64);
  to_safe_alphabet(&c, 1);
  return c;
}

TEST(DecodeSafeLine, SameAsMappingAndDecodeBlock) {
  with_each_decoder_form([] {
    const std::string bytes = test::random_bytes(4000, 13);
    // Safe characters mostly, with some bytes outside the alphabet, as damaged text has.
    const std::string safe = "abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy";
    std::size_t at = 0;
    for (std::uint8_t crypt : {0, 1}) {
      for (std::size_t size = 0; size <= 70; ++size) {
        SCOPED_TRACE(testing::Message() << "size " << size << " crypt " << int{crypt});
        std::vector<std::uint8_t> text(size);
        for (std::uint8_t& c : text) {
          const auto r = static_cast<std::uint8_t>(bytes[at++ % bytes.size()]);
          c = r < 240 ? static_cast<std::uint8_t>(safe[r % 64]) : r;
        }
        CodecState before;
        before.crypt_on = crypt;
        if (crypt) set_password(before, "secret");
        expect_decodes_as_reference(before, text);
      }
    }
  });
}

// Whole lines are where the vector form works: every byte value in every column, among safe
// characters that themselves take every value, must decode as the plain tables do, the bytes
// outside the alphabet included.
TEST(DecodeSafeLine, EveryByteInEveryColumnOfAWholeLine) {
  const std::string safe = "abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy";
  with_each_decoder_form([&] {
    for (std::size_t size : {64, 65, 67, 68}) {
      for (std::size_t column = 0; column < size; ++column) {
        for (int c = 0; c < 256; ++c) {
          std::vector<std::uint8_t> text(size);
          for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>(safe[(i * 7 + c) % 64]);
          text[column] = static_cast<std::uint8_t>(c);
          CodecState before;
          SCOPED_TRACE(testing::Message() << "size " << size << " column " << column << " byte " << c);
          expect_decodes_as_reference(before, text);
          if (HasFailure()) return;
        }
      }
    }
  });
}

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// The alphabet test against from_safe_char, for every byte in every place of texts shorter and
// longer than the vector form's pieces.
TEST(AllSafeChars, SameAsFromSafeCharForEveryByteAnywhere) {
  const std::string safe = "abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy";
  with_each_decoder_form([&] {
    for (std::size_t size : {0, 1, 31, 32, 33, 63, 64, 65, 67, 68, 69, 100}) {
      std::vector<std::uint8_t> text(size);
      for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>(safe[(i * 11) % 64]);
      EXPECT_TRUE(all_safe_chars(text)) << size;
      for (std::size_t column = 0; column < size; ++column) {
        for (int c = 0; c < 256; ++c) {
          std::vector<std::uint8_t> changed = text;
          changed[column] = static_cast<std::uint8_t>(c);
          ASSERT_EQ(all_safe_chars(changed), from_safe_char(static_cast<std::uint8_t>(c)) != 0)
              << "size " << size << " column " << column << " byte " << c;
        }
      }
    }
  });
}

// The plain run's path: the same 48 bytes as decode_safe_line, bytes outside the alphabet
// included, and nothing written past them.
TEST(DecodeWholeLine, SameBytesAsDecodeSafeLine) {
  const std::string bytes = test::random_bytes(64 * 300, 17);
  with_each_decoder_form([&] {
    for (std::size_t at = 0; at + kLineChars <= bytes.size(); at += kLineChars) {
      std::vector<std::uint8_t> text(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + kLineChars));
      // Every other line is made safe, so that both forms of the vector path are taken.
      if (at / kLineChars % 2 == 0) {
        for (std::uint8_t& c : text) c = to_safe_char(c);
      }
      CodecState state;
      decode_safe_line(state, text);
      std::vector<std::uint8_t> out(kBlockBytes + 16, 0xEE);
      decode_whole_line(text.data(), out.data());
      ASSERT_TRUE(std::equal(state.raw_block.begin(), state.raw_block.end(), out.begin())) << at;
      EXPECT_TRUE(
          std::all_of(out.begin() + kBlockBytes, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
  });
}

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// Lines counted one after the other up to the first that is not whole: a byte outside the
// alphabet anywhere in it, another line end, or an end past the text's.
TEST(CountSafeLines, StopsAtTheFirstLineThatIsNotWhole) {
  const std::string safe = "abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy";
  with_each_decoder_form([&] {
    for (std::size_t width : {32, 64, 68}) {
      for (const std::string line_end : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " line end " << line_end.size());
        const std::size_t stride = width + line_end.size();
        std::vector<std::uint8_t> text;
        for (std::size_t k = 0; k < 5; ++k) {
          for (std::size_t i = 0; i < width; ++i)
            text.push_back(static_cast<std::uint8_t>(safe[(k * 13 + i) % 64]));
          text.insert(text.end(), line_end.begin(), line_end.end());
        }
        const auto end_bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(line_end.data()), line_end.size());
        EXPECT_EQ(count_safe_lines(text, width, end_bytes), 5u);
        EXPECT_EQ(count_safe_lines(std::span(text).first(text.size() - 1), width, end_bytes), 4u);
        EXPECT_EQ(count_safe_lines(std::span(text).first(3 * stride + width), width, end_bytes), 3u);
        for (std::size_t at = 0; at < text.size(); ++at) {
          for (std::uint8_t bad :
               {std::uint8_t{'-'}, std::uint8_t{'\r'}, std::uint8_t{'\n'}, std::uint8_t{' '}, std::uint8_t{0},
                std::uint8_t{0x80}, std::uint8_t{'a'}}) {
            std::vector<std::uint8_t> changed = text;
            // A safe character spoils a line only in place of its line end, any other byte
            // wherever it stands.
            if (changed[at] == bad || (bad == 'a' && at % stride < width)) continue;
            changed[at] = bad;
            const std::size_t line = at / stride;
            ASSERT_EQ(count_safe_lines(changed, width, end_bytes), line)
                << "byte " << int{bad} << " at " << at;
          }
        }
      }
    }
  });
}

// The lines of a run decode as each of them does on its own, the damaged ones too.
TEST(DecodeWholeLines, SameBytesAsEachLineOnItsOwn) {
  const std::string bytes = test::random_bytes(70 * 200, 31);
  with_each_decoder_form([&] {
    for (std::size_t stride : {64, 65, 66, 68, 70}) {
      std::vector<std::uint8_t> text(bytes.begin(), bytes.end());
      // Most lines safe, every seventh one as it came.
      for (std::size_t k = 0; k < 200; ++k) {
        if (k % 7 == 3) continue;
        for (std::size_t i = 0; i < kLineChars; ++i)
          text[k * stride + i] = to_safe_char(text[k * stride + i]);
      }
      const std::size_t count = 200 * 64 / stride;
      std::vector<std::uint8_t> expected(count * kBlockBytes), out(count * kBlockBytes + 16, 0xEE);
      for (std::size_t k = 0; k < count; ++k)
        decode_whole_line(text.data() + k * stride, expected.data() + k * kBlockBytes);
      decode_whole_lines(text.data(), stride, count, out.data());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "stride " << stride;
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(expected.size()), out.end(),
                              [](std::uint8_t b) { return b == 0xEE; }));
    }
  });
}

}  // namespace
}  // namespace quil
