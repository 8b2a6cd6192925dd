#include "restore/body_line.h"

#include "codec/codec.h"

namespace quil::unquil {

std::size_t body_width(const RunIdentity& identity) {
  return identity.numbered ? kNumberedLineChars : kLineChars;
}

bool is_short_line_length(std::uint64_t length) { return length >= 2 && length <= 63 && length % 4 != 1; }

bool fits_body_width(const Line& line, std::size_t width) {
  return line.length == line.text.size() &&
         (line.length == width || (width == kLineChars && is_short_line_length(line.length)));
}

const std::array<std::uint8_t, 256>& safe_char_table() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t c = 0; c < t.size(); ++c) t[c] = from_safe_char(static_cast<std::uint8_t>(c));
    return t;
  }();
  return table;
}

}  // namespace quil::unquil
