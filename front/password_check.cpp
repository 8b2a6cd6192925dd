#include "front/password_check.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/keystream.h"

namespace quil {
namespace {

constexpr std::size_t kMaxPasswordChars = 19;
constexpr std::size_t kMinPasswordChars = 4;

using Entry = std::array<char, kMaxPasswordChars + 1>;

// An entry as the dialogue keeps it: the first 19 characters typed, NUL-terminated.
Entry entry_of(std::string_view typed) {
  Entry entry{};
  std::copy_n(typed.begin(), std::min(typed.size(), kMaxPasswordChars), entry.begin());
  return entry;
}

void wipe(Entry& entry) {
  volatile char* bytes = entry.data();
  for (std::size_t i = 0; i < entry.size(); ++i) bytes[i] = '\0';
}

}  // namespace

Status accept_password(std::string_view first, std::string_view second, CodecState& codec,
                       ConsoleText& console) {
  Entry one = entry_of(first);
  Entry two = entry_of(second);
  Status status = Status::ok;
  // A 0 byte (the first half of a cursor or function key) ends the entry as a string.
  if (std::strlen(one.data()) < kMinPasswordChars) {
    status = Status::password_too_short;
  } else if (std::strcmp(one.data(), two.data()) != 0) {
    status = Status::passwords_mismatch;
  }
  if (status == Status::ok) {
    console.text(kAfterPassword);
    set_password(codec, one.data());
  } else {
    report(status, console);
  }
  wipe(one);
  wipe(two);
  return status;
}

}  // namespace quil
