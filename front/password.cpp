// The password dialogue. The password never reaches the screen, a file or a log: each key shows
// as a mask whose choice comes from the timer, so not even the pattern of the keys can be read
// off the screen, and the entries are wiped once the keystream holds the password.
#include "front/password.h"

#include <cstring>

#include "platform/platform.h"

namespace quil {
namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kBackspace = 8;

constexpr char kFirstPrompt[] = "\nEnter password:    ";
constexpr char kSecondPrompt[] = "\nRe-enter password: ";
constexpr char kTooShortText[] = "\n\nPassword too short!\n";
constexpr char kMismatchText[] = "\n\nPasswords mismatch!";
constexpr char kAbortedText[] = "\n\nAborted!";
constexpr char kAfterDialogue[] = "\n\n";

constexpr int kTooShortStatus = 100;
constexpr int kMismatchStatus = 1;
constexpr int kAbortedStatus = 1;

// Backspace moves left over the mask; the blank that wipes it moves the cursor right again, so
// the cursor is put back on the wiped cell, where the next mask belongs.
void erase_last_mask() {
  platform::console_write("\b");
  const platform::CursorPos position = platform::read_cursor();
  platform::console_write(" ");
  platform::set_cursor(position);
}

void echo_mask() { platform::console_write((platform::read_timer_byte() & 1) ? "+" : "."); }

void wipe(PasswordEntry& entry) {
  volatile char* bytes = entry.data();
  for (std::size_t i = 0; i < entry.size(); ++i) bytes[i] = '\0';
}

}  // namespace

void abort_run() {
  platform::console_write(kAbortedText);
  platform::exit_process(kAbortedStatus);
}

void read_password(PasswordEntry& entry) {
  int count = 0;
  for (;;) {
    const int key = platform::read_key();
    // Input that ends in the middle of the dialogue can never bring the Enter it waits for.
    if (key == kEsc || key == platform::kEndOfKeys) abort_run();
    if (key == kEnter) return;
    if (key == kBackspace) {
      if (count > 0) {
        entry[--count] = '\0';
        erase_last_mask();
      }
      continue;
    }
    if (count < kMaxPasswordChars) {
      entry[count++] = static_cast<char>(key);
      entry[count] = '\0';
      echo_mask();
    }
  }
}

void ask_password(CodecState& codec) {
  PasswordEntry first{};
  PasswordEntry second{};
  platform::keyboard_begin();

  platform::console_write(kFirstPrompt);
  read_password(first);
  // A 0 byte (the first half of a cursor or function key) ends the entry as a string.
  if (std::strlen(first.data()) < kMinPasswordChars) {
    platform::console_write(kTooShortText);
    platform::exit_process(kTooShortStatus);
  }

  platform::console_write(kSecondPrompt);
  read_password(second);
  if (std::strcmp(first.data(), second.data()) != 0) {
    platform::console_write(kMismatchText);
    platform::exit_process(kMismatchStatus);
  }

  platform::keyboard_end();
  platform::console_write(kAfterDialogue);
  set_password(codec, first.data());
  wipe(first);
  wipe(second);
}

}  // namespace quil
