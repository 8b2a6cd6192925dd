// The password's rules, shared by quil's dialogue, unquil's and the browser page, so that the same
// keys always give the same keystream: an entry keeps the first 19 characters typed and ends at a 0
// byte if it holds one (the first half of a cursor or function key), and a password has at least
// 4 characters.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quil {

inline constexpr std::size_t kMaxPasswordChars = 19;
inline constexpr std::size_t kMinPasswordChars = 4;

// One entry: at most kMaxPasswordChars characters and a NUL.
using PasswordEntry = std::array<char, kMaxPasswordChars + 1>;

// The entry that `typed` gives, Backspace already applied.
PasswordEntry password_entry(std::string_view typed);
// The characters that count: those before the entry's first 0 byte.
std::string_view password_text(const PasswordEntry& entry);
bool long_enough(const PasswordEntry& entry);
// Overwrites an entry so that the password does not stay in memory.
void wipe(PasswordEntry& entry);

}  // namespace quil
