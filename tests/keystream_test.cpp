// The password keystream against a reference written here from first principles: a bit-by-bit
// CRC-32 (no table) and the register chain R(k+1) = CRC-32 of the four bytes of Rk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"

using namespace quil;

namespace {

// Checks the codec's CRC-32, password setup and block enciphering against slow, separately written
// reference code. reference_crc32 turns a password into the starting register, reference_next
// steps it, and fold reduces a register to one keystream byte; reference_keystream chains the
// three. The tests set a password in a CodecState, fill raw_block, run apply_keystream or
// encode_block, and compare the block with the plain bytes XORed with the reference stream.
// key_register carries the stream position from call to call, so the expected bytes for a second
// block start at offset kBlockBytes.
std::uint32_t reference_crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for a set bit, without a branch. Bits leave at the low end, which is why the
    // constant is the bit-reversed polynomial.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // With no input the inversion turns the initial 0xFFFFFFFF into 0, the value expected for the
  // empty string.
  return ~crc;
}

std::uint32_t reference_crc32(const std::string& text) {
  return reference_crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::uint32_t reference_next(std::uint32_t reg) {
  // Shifts fix the order as least significant byte first whatever the host's byte order:
  // 0x12345678 is hashed as 78 56 34 12.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg >> 8),
                                 static_cast<std::uint8_t>(reg >> 16), static_cast<std::uint8_t>(reg >> 24)};
  return reference_crc32(bytes, 4);
}

std::uint8_t fold(std::uint32_t reg) {
  // For 0x12345678 this is 78 ^ 56 ^ 34 ^ 12 = 08 in hex.
  return static_cast<std::uint8_t>((reg & 0xFF) ^ ((reg >> 8) & 0xFF) ^ ((reg >> 16) & 0xFF) ^ (reg >> 24));
}

// The first `count` keystream bytes from register r0, and the register after them.
std::vector<std::uint8_t> reference_keystream(std::uint32_t r0, int count, std::uint32_t* after = nullptr) {
  std::vector<std::uint8_t> stream;
  std::uint32_t reg = r0;
  for (int k = 0; k < count; ++k) {
    // Fold comes before the step, so the first byte is taken from r0 itself, and the register left
    // at the end is the one that yields the next byte.
    stream.push_back(fold(reg));
    reg = reference_next(reg);
  }
  if (after) *after = reg;
  return stream;
}

std::array<std::uint8_t, kBlockBytes> some_block(unsigned seed) {
  std::array<std::uint8_t, kBlockBytes> block{};
  for (int i = 0; i < kBlockBytes; ++i)
    block[i] = static_cast<std::uint8_t>(seed * 131 + i * 29 + (i * i) / 3);
  return block;
}

}  // namespace

TEST(Crc32, StandardCheckValues) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reference_crc32(c.text), c.crc);  // the reference itself is sound
    EXPECT_EQ(crc32(std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size())), c.crc);
  }
}

TEST(Crc32, EveryByteValueAgreesWithTheBitwiseForm) {
  // One byte at a time reaches every table entry.
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    ASSERT_EQ(crc32(std::span(&byte, 1)), reference_crc32(&byte, 1)) << b;
  }
}

TEST(SetPassword, RegisterIsTheCrcOfThePasswordWithoutItsNul) {
  // The fourth password holds control characters and a byte above 0x7F, which would hash
  // differently if a signed char were widened on the way.
  const std::string passwords[] = {"123456789", "abcd", "ABCDEFGHIJKLMNOPQRS", "a\x01\x1b\xff", "Secret"};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    CodecState state;
    set_password(state, password.c_str());
    EXPECT_EQ(state.key_register, reference_crc32(password));
    EXPECT_EQ(state.key_length, password.size());
    // The extra byte compared is the terminating NUL: key_text must hold it, though key_length and
    // the CRC leave it out.
    EXPECT_EQ(std::memcmp(state.key_text.data(), password.c_str(), password.size() + 1), 0);
    // crc32_key on its own recomputes the same value from key_text and key_length.
    state.key_register = 0;
    crc32_key(state);
    EXPECT_EQ(state.key_register, reference_crc32(password));
  }
  CodecState state;
  set_password(state, "123456789");
  EXPECT_EQ(state.key_register, 0xCBF43926u);
}

TEST(ApplyKeystream, XorsEveryByteAndAdvancesFortyEightSteps) {
  // One password is as long as a register, four bytes, and one is longer, so a key_length left at
  // 19 after the first step would give a wrong stream.
  for (const std::string password : {"abcd", "ABCDEFGHIJKLMNOPQRS"}) {
    SCOPED_TRACE(password);
    CodecState state;
    set_password(state, password.c_str());
    const auto plain = some_block(1);
    state.raw_block = plain;

    std::uint32_t after = 0;
    const auto stream = reference_keystream(reference_crc32(password), kBlockBytes, &after);
    apply_keystream(state);
    for (int i = 0; i < kBlockBytes; ++i) ASSERT_EQ(state.raw_block[i], plain[i] ^ stream[i]) << i;
    EXPECT_EQ(state.key_register, after);

    // The last step hashed the register before it: its bytes, least significant first, are what
    // key_text holds now, and the password is never hashed again.
    std::uint32_t r47 = reference_crc32(password);
    // 47 steps from R0 reach R47, whose hash is the R48 already checked as the final register.
    for (int k = 0; k < kBlockBytes - 1; ++k) r47 = reference_next(r47);
    EXPECT_EQ(state.key_length, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(state.key_text[k], static_cast<std::uint8_t>(r47 >> (8 * k)));

    // The next block continues the same keystream.
    const auto plain2 = some_block(2);
    state.raw_block = plain2;
    // The reference starts over from the password with twice the length, so its second half is
    // what must follow without another set_password.
    const auto stream2 = reference_keystream(reference_crc32(password), 2 * kBlockBytes);
    apply_keystream(state);
    for (int i = 0; i < kBlockBytes; ++i)
      ASSERT_EQ(state.raw_block[i], plain2[i] ^ stream2[kBlockBytes + i]) << i;
  }
}

TEST(ApplyKeystream, TwiceFromTheSameRegisterGivesTheBlockBack) {
  CodecState state;
  set_password(state, "secret");
  const std::uint32_t start = state.key_register;
  const auto plain = some_block(7);
  state.raw_block = plain;
  apply_keystream(state);
  const std::uint32_t end = state.key_register;
  // Without this check, an apply_keystream that did nothing would pass the round trip below.
  EXPECT_NE(state.raw_block, plain);

  // Only the register is rewound; key_text and key_length keep what the first run left, so the
  // stream must depend on key_register alone.
  state.key_register = start;
  apply_keystream(state);
  EXPECT_EQ(state.raw_block, plain);
  EXPECT_EQ(state.key_register, end);
}

TEST(EncodeBlock, ShortBlocksStillAdvanceFortyEightSteps) {
  // Whatever the byte count, each call takes the next 48 keystream bytes for all of raw_block.
  for (std::uint16_t count : {1, 2, 5, 47, 48, 100}) {
    SCOPED_TRACE(count);
    CodecState state;
    state.crypt_on = 1;
    set_password(state, "pass");
    const auto stream = reference_keystream(reference_crc32("pass"), 2 * kBlockBytes);

    const auto first = some_block(3);
    state.raw_block = first;
    state.block_count = count;
    encode_block(state);
    for (int i = 0; i < kBlockBytes; ++i) ASSERT_EQ(state.raw_block[i], first[i] ^ stream[i]) << i;

    const auto second = some_block(4);
    state.raw_block = second;
    state.block_count = 100;
    encode_block(state);
    for (int i = 0; i < kBlockBytes; ++i)
      ASSERT_EQ(state.raw_block[i], second[i] ^ stream[kBlockBytes + i]) << i;
  }
}

TEST(EncodeBlock, OnlyCryptOnOneEnciphers) {
  // 2 and 255 are nonzero, so a plain truth test of crypt_on would fail here.
  for (std::uint8_t crypt_on : {0, 2, 255}) {
    CodecState state;
    set_password(state, "pass");
    state.crypt_on = crypt_on;
    const std::uint32_t start = state.key_register;
    const auto plain = some_block(5);
    state.raw_block = plain;
    encode_block(state);
    EXPECT_EQ(state.raw_block, plain) << int(crypt_on);
    // A register that moved while enciphering was off would shift the keystream for later blocks.
    EXPECT_EQ(state.key_register, start) << int(crypt_on);
  }
}

TEST(EncodeBlock, LineNumberFieldIsNeverEnciphered) {
  for (std::uint32_t number : {0u, 5u, 65535u, 0x123456u}) {
    CodecState plain_state;
    plain_state.numbering_on = 1;
    plain_state.line_number = number;
    encode_block(plain_state);

    CodecState crypt_state;
    crypt_state.numbering_on = 1;
    crypt_state.crypt_on = 1;
    crypt_state.line_number = number;
    set_password(crypt_state, "ABCDEFGHIJKLMNOPQRS");
    encode_block(crypt_state);

    for (int i = kLineChars; i < kNumberedLineChars; ++i) {
      EXPECT_EQ(crypt_state.text_line[i], plain_state.text_line[i]) << number << " at " << i;
    }
    // The line's characters must differ, or the equality above would also hold with enciphering
    // not working at all.
    EXPECT_NE(std::memcmp(crypt_state.text_line.data(), plain_state.text_line.data(), kLineChars), 0);
  }
}
