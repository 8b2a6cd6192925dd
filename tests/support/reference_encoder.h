// An independent model of the volumes quil writes, for byte-exact comparisons: bit-by-bit CRC-32
// keystream, three bytes to four characters, the safe alphabet spelt out as a string, and the
// header, body and trailer lines of a (possibly split, numbered, enciphered) run. It shares no
// code with the product on purpose.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quil::test::reference {

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The 64 characters in order of their 6-bit values.
inline constexpr char kAlphabet[] = "abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy";
static_assert(sizeof kAlphabet == 65);

struct Options {
  std::string password;  // empty: no /P
  bool numbering = false;
  bool raw = false;
  int split_lines = 0;  // 0: no /S
};

class Encoder {
 public:
  explicit Encoder(const Options& options) : options_(options) {
    block_.fill(0x49);
    if (!options.password.empty()) {
      reg_ = crc32(reinterpret_cast<const std::uint8_t*>(options.password.data()), options.password.size());
    }
  }

  // One body line (without CR LF) for `bytes` new bytes (1 to 48) at the start of the block.
  std::string line(const std::uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) block_[i] = bytes[i];
    if (!options_.password.empty()) {
      for (std::uint8_t& b : block_) {
        b ^= static_cast<std::uint8_t>(reg_ ^ (reg_ >> 8) ^ (reg_ >> 16) ^ (reg_ >> 24));
        const std::uint8_t four[4] = {static_cast<std::uint8_t>(reg_), static_cast<std::uint8_t>(reg_ >> 8),
                                      static_cast<std::uint8_t>(reg_ >> 16),
                                      static_cast<std::uint8_t>(reg_ >> 24)};
        reg_ = crc32(four, 4);
      }
    }
    const int packed = options_.numbering ? 48 : count;
    std::string text;
    int g = 0;
    for (; 3 * g + 3 <= packed; ++g) group(text, block_[3 * g], block_[3 * g + 1], block_[3 * g + 2]);
    const int rest = packed - 3 * g;
    if (rest == 1) {
      text += kAlphabet[block_[3 * g] >> 2];
      text += kAlphabet[(block_[3 * g] & 3) << 4];
    } else if (rest == 2) {
      text += kAlphabet[block_[3 * g] >> 2];
      text += kAlphabet[block_[3 * g + 1] >> 2];
      text += kAlphabet[((block_[3 * g + 1] & 3) << 4) | ((block_[3 * g] & 3) << 2)];
    }
    if (options_.numbering) {
      const std::uint32_t n = number_;
      group(text, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n),
            static_cast<std::uint8_t>(n >> 8));
      number_ = (number_ + 1) & 0xFFFFFF;
    }
    return text;
  }

 private:
  static void group(std::string& text, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    text += kAlphabet[b0 >> 2];
    text += kAlphabet[b1 >> 2];
    text += kAlphabet[b2 >> 2];
    text += kAlphabet[((b2 & 3) << 4) | ((b1 & 3) << 2) | (b0 & 3)];
  }

  Options options_;
  std::array<std::uint8_t, 48> block_{};
  std::uint32_t reg_ = 0;
  std::uint32_t number_ = 0;
};

// The volumes of a run over `input` whose source file-name part is `source_name` (upper case):
// (file name, bytes) in the order written.
inline std::vector<std::pair<std::string, std::string>> volumes(const std::string& source_name,
                                                                const std::string& input,
                                                                const Options& options) {
  const std::uint64_t length = input.size();
  std::uint64_t volume_bytes = length, count = 1, last = length;
  bool split = false;
  if (options.split_lines > 0 && std::uint64_t(options.split_lines) * 48 < length) {
    split = true;
    volume_bytes = std::uint64_t(options.split_lines) * 48;
    count = length / volume_bytes;
    last = length - count * volume_bytes;
    if (last != 0)
      ++count;
    else
      last = volume_bytes;
  }
  const std::string base = source_name.substr(0, source_name.find('.'));
  Encoder encoder(options);
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t offset = 0;
  for (std::uint64_t v = 0; v < count; ++v) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(v));
    std::string bytes;
    if (!options.raw) {
      bytes += "letsgo:" + source_name + ":" + digits;
      if (split) bytes += ":S";
      if (!options.password.empty()) bytes += ":P";
      if (options.numbering) bytes += ":N:" + std::to_string(length);
      bytes += "\r\n";
    }
    const std::uint64_t share = v + 1 == count ? last : volume_bytes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    for (std::uint64_t done = 0; done < share;) {
      const int n = static_cast<int>(std::min<std::uint64_t>(48, share - done));
      bytes += encoder.line(data + offset, n) + "\r\n";
      offset += static_cast<std::size_t>(n);
      done += static_cast<std::uint64_t>(n);
    }
    if (!options.raw) bytes += std::string(":stopnow:") + digits + "\r\n";
    out.emplace_back(base + "." + digits, bytes);
  }
  return out;
}

}  // namespace quil::test::reference
