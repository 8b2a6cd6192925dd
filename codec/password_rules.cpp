/*
 * Holds a typed password in a fixed, zero-filled array, measures its text up to the first zero
 * byte and clears it.
 */
#include "codec/password_rules.h"

#include <algorithm>
#include <cstring>

namespace quil {

PasswordEntry password_entry(std::string_view typed) {
  PasswordEntry entry{};
  // Characters past kMaxPasswordChars are dropped without notice.
  std::copy_n(typed.begin(), std::min(typed.size(), kMaxPasswordChars), entry.begin());
  return entry;
}

std::string_view password_text(const PasswordEntry& entry) {
  return std::string_view(entry.data(), std::strlen(entry.data()));
}

bool long_enough(const PasswordEntry& entry) { return password_text(entry).size() >= kMinPasswordChars; }

void wipe(PasswordEntry& entry) {
  // Without volatile the compiler may drop these stores, as nothing need read the entry
  // afterwards.
  volatile char* bytes = entry.data();
  for (std::size_t i = 0; i < entry.size(); ++i) bytes[i] = '\0';
}

}  // namespace quil
