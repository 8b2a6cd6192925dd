// The password dialogue. The password never reaches the screen, a file or a log: each key shows
// as a mask whose choice comes from the timer, so not even the pattern of the keys can be read
// off the screen, and the entries are wiped once they are no longer needed.
#include "password/password.h"

namespace quil {
namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kBackspace = 8;

// Backspace moves left over the mask; the blank that wipes it moves the cursor right again, so
// the cursor is put back on the wiped cell, where the next mask belongs.
void erase_last_mask() {
  platform::keyboard_echo("\b");
  platform::save_cursor();
  platform::keyboard_echo(" ");
  platform::restore_cursor();
}

void echo_mask() { platform::keyboard_echo((platform::read_timer_byte() & 1) ? "+" : "."); }

// Reads keys into `entry` (empty on the call) until Enter; false on Esc or the end of the keys,
// since input that ends in the middle of the dialogue can never bring the Enter it waits for.
bool read_entry(PasswordEntry& entry) {
  std::size_t count = 0;
  for (;;) {
    const int key = platform::read_key();
    if (key == kEsc || key == platform::kEndOfKeys) return false;
    if (key == kEnter) return true;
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

bool prompt_and_read(const PasswordDialogue& dialogue, std::string_view prompt, PasswordEntry& entry) {
  platform::keyboard_echo(prompt);
  const bool entered = read_entry(entry);
  platform::keyboard_echo(dialogue.after_entry);
  return entered;
}

PasswordOutcome dialogue_with_keyboard(const PasswordDialogue& dialogue, PasswordEntry& first,
                                       PasswordEntry& second) {
  const platform::KeyboardGuard keyboard(dialogue.keys);
  if (!keyboard.ready()) return PasswordOutcome::no_terminal;
  if (!prompt_and_read(dialogue, dialogue.first_prompt, first)) return PasswordOutcome::aborted;
  if (!long_enough(first)) return PasswordOutcome::too_short;
  if (dialogue.second_prompt.empty()) return PasswordOutcome::ok;
  if (!prompt_and_read(dialogue, dialogue.second_prompt, second)) return PasswordOutcome::aborted;
  if (password_text(first) != password_text(second)) return PasswordOutcome::mismatch;
  return PasswordOutcome::ok;
}

}  // namespace

PasswordOutcome run_password_dialogue(const PasswordDialogue& dialogue, PasswordEntry& password) {
  wipe(password);
  PasswordEntry second{};
  const PasswordOutcome outcome = dialogue_with_keyboard(dialogue, password, second);
  wipe(second);
  if (outcome != PasswordOutcome::ok) wipe(password);
  return outcome;
}

}  // namespace quil
