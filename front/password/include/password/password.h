// The password dialogue that quil and unquil share: masked entries with Backspace and Esc, read
// with the keyboard set up and put back by the dialogue itself. It prints only its prompts and
// masks; what an outcome means, and the text and status that end a run, are the caller's.
#pragma once

#include <array>
#include <string_view>

#include "codec/password_rules.h"
#include "platform/platform.h"

namespace quil {

enum class PasswordOutcome {
  ok,           // the entry holds the password
  aborted,      // Esc, or the keys ran out before Enter
  too_short,    // the first entry holds fewer than kMinPasswordChars characters
  mismatch,     // the second entry differs from the first
  no_terminal,  // KeySource::terminal and there is no terminal to ask on
};

struct PasswordDialogue {
  std::string_view first_prompt;
  // Empty: the password is asked once.
  std::string_view second_prompt;
  // Written where the prompts go once an entry has ended, by Enter or otherwise.
  std::string_view after_entry;
  platform::KeySource keys = platform::KeySource::standard_input;
};

// Runs the dialogue: the first prompt and entry; with fewer than kMinPasswordChars characters
// too_short at once; then, when there is a second prompt, the second entry, which must equal the
// first. `password` holds the first entry on ok and is wiped otherwise; the caller wipes it once
// the password has been used.
PasswordOutcome run_password_dialogue(const PasswordDialogue& dialogue, PasswordEntry& password);

}  // namespace quil
