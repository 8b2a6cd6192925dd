// The few ASCII facts the restore logic needs about names and fields. Case matters only for the
// names of volume files, where a to z and A to Z are the same letters, as on the system that
// quil's names come from.
#pragma once

#include <string>
#include <string_view>

namespace quil::unquil {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// At least one character, and every one a digit.
constexpr bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// a to z as A to Z; every other byte as it is.
inline std::string upper_cased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace quil::unquil
