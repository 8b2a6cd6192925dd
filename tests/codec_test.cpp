/*
 * Checks the line codec on hand-made states: bytes go into raw_block with their number in
 * block_count, encode_block writes characters to text_line and replaces the count by the number of
 * characters, and to_safe_alphabet maps those in place. Decoding goes from text_line and two
 * counts back to raw_block. The tests also pin what outlives a line, the line number and the key
 * register, since writer and reader must move both in step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec.h"

namespace quil {
namespace {

std::string text_of(const CodecState& s, int count) {
  return std::string(s.text_line.begin(), s.text_line.begin() + count);
}

// Encodes `bytes` as the last (short) block of a file and maps it, as the volume writer does.
std::string encode_short(const std::vector<std::uint8_t>& bytes) {
  CodecState s;
  std::copy(bytes.begin(), bytes.end(), s.raw_block.begin());
  s.block_count = static_cast<std::uint16_t>(bytes.size());
  encode_block(s);
  // encode_block has turned the byte count into a character count, so block_count is now the
  // length to map: 2 bytes in, 3 characters out.
  to_safe_alphabet(s.text_line.data(), s.block_count);
  return text_of(s, s.block_count);
}

TEST(EncodeBlock, WorkedExamples) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    // A code is 33 plus six bits: the top six of each byte, then one character gathering the low
    // two bits. For 0x61 0x62 0x63 the tops are 24, so 57, and the low bits 1, 2, 3 give 1 + 8 +
    // 48 = 57, so 90. In a short group they stay high: 0xFF alone leaves 3 << 4 = 48, so 81.
    std::vector<int> codes;
    std::string safe;
  } cases[] = {
      {{0x00, 0x01, 0x02}, {33, 33, 33, 69}, "aaaE"},
      {{0x61, 0x62, 0x63}, {57, 57, 57, 90}, "999Z"},
      {{0xFF, 0xFF, 0xFF}, {96, 96, 96, 96}, "yyyy"},
      {{0x00}, {33, 33}, "aa"},
      {{0xFF}, {96, 81}, "yQ"},
      {{0x41, 0x42}, {49, 49, 69}, "11E"},
  };
  for (const Case& c : cases) {
    CodecState s;
    std::copy(c.bytes.begin(), c.bytes.end(), s.raw_block.begin());
    s.block_count = static_cast<std::uint16_t>(c.bytes.size());
    encode_block(s);
    ASSERT_EQ(s.block_count, c.codes.size());
    for (std::size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(s.text_line[i], c.codes[i]) << i;
    EXPECT_EQ(encode_short(c.bytes), c.safe);
  }
}

// Each started group of three bytes costs one extra character: 4 bytes give 4 + 2 = 6, and 47 give
// 47 + 16 = 63.
TEST(EncodeBlock, CharacterCountsOfShortAndFullBlocks) {
  struct Case {
    std::uint16_t count_in;
    std::uint16_t count_out;
  } cases[] = {{1, 2}, {2, 3}, {3, 4}, {4, 6}, {46, 62}, {47, 63}, {48, 64}};
  for (const Case& c : cases) {
    CodecState s;
    s.block_count = c.count_in;
    encode_block(s);
    EXPECT_EQ(s.block_count, c.count_out) << c.count_in;
    EXPECT_EQ(encoded_length(c.count_in), c.count_out);
  }
  // 100 (and anything whose low 8 bits are 0 or above 48) encodes all 48 bytes.
  for (std::uint16_t count : {100, 256, 49, 0x1FF}) {
    CodecState s;
    s.raw_block.fill(0);
    s.block_count = count;
    encode_block(s);
    to_safe_alphabet(s.text_line.data(), 64);
    EXPECT_EQ(text_of(s, 64), std::string(64, 'a')) << count;
  }
}

TEST(EncodeBlock, LineNumberFields) {
  struct Case {
    std::uint32_t number;
    // The number is encoded as three bytes in the order high, low, middle. 0x123456 becomes 0x12
    // 0x56 0x34, whose tops 4, 21, 13 give "e6n" and whose low bits 2 + 8 + 0 = 10 give "k".
    std::string field;
    // The counter has 24 bits, so 16777215 is followed by 0.
    std::uint32_t next;
  } cases[] = {
      {0, "aaaa", 1},
      {5, "abae", 6},
      {65535, "ayy]", 65536},
      {65536, "aaab", 65537},
      {0x123456, "e6nk", 0x123457},
      {16777215, "yyyy", 0},
  };
  for (const Case& c : cases) {
    CodecState s;
    s.numbering_on = 1;
    s.line_number = c.number;
    encode_block(s);
    to_safe_alphabet(s.text_line.data(), 68);
    EXPECT_EQ(text_of(s, 68).substr(64), c.field) << c.number;
    EXPECT_EQ(s.line_number, c.next);
  }
}

TEST(EncodeBlock, UnnumberedLeavesFieldAndCounterAlone) {
  CodecState s;
  s.line_number = 77;
  encode_block(s);
  // A fresh text_line holds 'O', so these four show that the field was not written.
  EXPECT_EQ(text_of(s, 68).substr(64), "OOOO");
  EXPECT_EQ(s.line_number, 77u);
}

TEST(EncodeBlock, NumberedShortBlockKeepsTheRestOfTheLine) {
  CodecState s;
  s.numbering_on = 1;
  s.block_count = 5;
  encode_block(s);
  EXPECT_EQ(s.block_count, 7);
  EXPECT_EQ(text_of(s, 64).substr(7), std::string(57, 'O'));
  EXPECT_EQ(s.line_number, 1u);
}

TEST(EncodeBlock, CipherOnlyWhenCryptOnIsOne) {
  CodecState plain, odd;
  // 2 must behave like the default state: same text, and a key register that stays put.
  odd.crypt_on = 2;
  odd.key_register = 0x12345678;
  encode_block(plain);
  encode_block(odd);
  EXPECT_EQ(plain.text_line, odd.text_line);
  EXPECT_EQ(odd.key_register, 0x12345678u);
}

TEST(SafeAlphabet, MapsEveryEncoderCharacterOnceAndOnlyThose) {
  const std::string from = "!/09:@AZ[\\]^`";
  const std::string to = "ao09pvAZ[z]wy";
  std::vector<std::uint8_t> text(from.begin(), from.end());
  to_safe_alphabet(text.data(), static_cast<std::uint16_t>(text.size()));
  EXPECT_EQ(std::string(text.begin(), text.end()), to);

  std::string alphabet;
  for (int c = 33; c <= 96; ++c) alphabet += static_cast<char>(c);
  std::vector<std::uint8_t> all(alphabet.begin(), alphabet.end());
  to_safe_alphabet(all.data(), 64);
  EXPECT_EQ(std::string(all.begin(), all.end()),
            "abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy");
  // Results are either above 96, outside the mapped range, or characters that map to themselves,
  // such as digits and capitals.
  std::vector<std::uint8_t> again = all;
  to_safe_alphabet(again.data(), 64);
  EXPECT_EQ(again, all);  // a second pass changes nothing
  for (int c = 33; c <= 96; ++c) EXPECT_EQ(from_safe_char(all[c - 33]), c);

  std::vector<std::uint8_t> outside;
  for (int c = 0; c <= 32; ++c) outside.push_back(static_cast<std::uint8_t>(c));
  for (int c = 97; c <= 255; ++c) outside.push_back(static_cast<std::uint8_t>(c));
  std::vector<std::uint8_t> copy = outside;
  to_safe_alphabet(copy.data(), static_cast<std::uint16_t>(copy.size()));
  EXPECT_EQ(copy, outside);

  // The count bounds the mapping: the second '!' lies beyond it and must stay.
  std::vector<std::uint8_t> untouched = {'!', '!'};
  to_safe_alphabet(untouched.data(), 1);
  EXPECT_EQ(untouched[0], 'a');
  EXPECT_EQ(untouched[1], '!');
}

// Decodes an encoded line of `length` characters as a reader does.
void decode_line(CodecState& s, int length) {
  // 64 characters are 16 groups and no tail; 63 are 15 groups and a tail of 3, which decodes to 45
  // + 2 = 47 bytes.
  s.block_count = static_cast<std::uint16_t>(length / 4);
  s.tail_kind = static_cast<std::uint16_t>(length % 4);
  decode_block(s);
}

TEST(DecodeBlock, InvertsEncodingForEveryLengthWithAndWithoutCipher) {
  for (std::uint8_t crypt : {0, 1}) {
    for (int n = 1; n <= 48; ++n) {
      CodecState enc;
      enc.crypt_on = crypt;
      set_password(enc, "secret");
      std::vector<std::uint8_t> bytes(48);
      // 37 is odd, so the 48 values all differ modulo 256 and a misplaced byte shows.
      for (int i = 0; i < 48; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + n);
      std::copy(bytes.begin(), bytes.end(), enc.raw_block.begin());
      enc.block_count = static_cast<std::uint16_t>(n);
      encode_block(enc);
      const int length = n == 48 ? 64 : enc.block_count;

      CodecState dec;
      dec.crypt_on = crypt;
      set_password(dec, "secret");
      dec.text_line = enc.text_line;
      decode_line(dec, length);
      ASSERT_EQ(dec.block_count, n);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + n, dec.raw_block.begin())) << n;
      // Both registers must end equal, or the next line of a file would be decoded with the wrong
      // key state.
      EXPECT_EQ(dec.key_register, enc.key_register);
    }
  }
}

TEST(DecodeBlock, GroupAndTailCounts) {
  struct Case {
    // A tail of 0 adds nothing and 2 adds one byte; the other tails tried, 1, 3 and 5, add two.
    std::uint16_t groups, tail, bytes;
  } cases[] = {{16, 0, 48}, {15, 3, 47}, {15, 2, 46}, {0, 2, 1}, {0, 0, 0}, {0, 1, 2}, {0, 5, 2}};
  for (const Case& c : cases) {
    CodecState s;
    s.block_count = c.groups;
    s.tail_kind = c.tail;
    decode_block(s);
    EXPECT_EQ(s.block_count, c.bytes) << c.groups << "/" << c.tail;
  }
  CodecState s;
  s.crypt_on = 1;
  s.block_count = 0;
  s.key_register = 1;
  decode_block(s);
  EXPECT_NE(s.key_register, 1u);  // the register moves on with every line
}

TEST(LineNumbers, CheckAndAdvance) {
  CodecState s;
  const std::uint8_t zero[4] = {33, 33, 33, 33};
  std::copy(zero, zero + 4, s.raw_block.begin());
  check_line_number(s);
  EXPECT_EQ(s.number_mismatch, 0);
  // The field is set again so that the second check does not depend on what the first left in
  // raw_block.
  std::copy(zero, zero + 4, s.raw_block.begin());
  s.line_number = 1;
  check_line_number(s);
  EXPECT_EQ(s.number_mismatch, 1);
  // A check leaves the number as it is; moving on is the job of advance_line_number.
  EXPECT_EQ(s.line_number, 1u);

  s.line_number = 65535;
  advance_line_number(s);
  EXPECT_EQ(s.line_number, 65536u);
  s.line_number = 16777215;
  advance_line_number(s);
  EXPECT_EQ(s.line_number, 0u);

  // Every field the encoder writes checks against the same number.
  for (std::uint32_t n : {0u, 1u, 255u, 256u, 65535u, 65536u, 0x123456u, 0xFFFFFFu}) {
    CodecState enc;
    enc.numbering_on = 1;
    enc.line_number = n;
    encode_block(enc);
    CodecState dec;
    std::copy(enc.text_line.begin() + 64, enc.text_line.end(), dec.raw_block.begin());
    dec.line_number = n;
    check_line_number(dec);
    EXPECT_EQ(dec.number_mismatch, 0) << n;
  }
}

}  // namespace
}  // namespace quil
