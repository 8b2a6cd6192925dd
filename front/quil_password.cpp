// quil's side of the password dialogue: its texts and exit statuses.
#include "front/front.h"
#include "password/password.h"
#include "platform/platform.h"

namespace quil {
namespace {

constexpr char kFirstPrompt[] = "\nEnter password:    ";
constexpr char kSecondPrompt[] = "\nRe-enter password: ";
constexpr char kTooShortText[] = "\n\nPassword too short!\n";
constexpr char kMismatchText[] = "\n\nPasswords mismatch!";
constexpr char kAbortedText[] = "\n\nAborted!";
constexpr char kAfterDialogue[] = "\n\n";

constexpr std::int16_t kTooShortStatus = 100;
constexpr std::int16_t kMismatchStatus = 1;
constexpr std::int16_t kAbortedStatus = 1;

}  // namespace

std::int16_t ask_password(CodecState& codec) {
  PasswordEntry password{};
  const PasswordDialogue dialogue{kFirstPrompt, kSecondPrompt, "", platform::KeySource::standard_input};
  switch (run_password_dialogue(dialogue, password)) {
    case PasswordOutcome::ok:
      break;
    case PasswordOutcome::too_short:
      platform::console_write(kTooShortText);
      return kTooShortStatus;
    case PasswordOutcome::mismatch:
      platform::console_write(kMismatchText);
      return kMismatchStatus;
    case PasswordOutcome::aborted:
    case PasswordOutcome::no_terminal:
      platform::console_write(kAbortedText);
      return kAbortedStatus;
  }
  platform::console_write(kAfterDialogue);
  set_password(codec, password.data());
  wipe(password);
  return 0;
}

}  // namespace quil
