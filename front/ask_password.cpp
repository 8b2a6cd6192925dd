// quil's side of the shared password dialogue: its prompts, and what each outcome means.
#include "codec/keystream.h"
#include "front/password_check.h"
#include "password/password.h"
#include "run.h"

namespace quil {
namespace {

// A missing terminal counts as an abort. The return after the switch covers a value outside the
// enumerators, so that it can never pass for ok.
Status status_of(PasswordOutcome outcome) {
  switch (outcome) {
    case PasswordOutcome::ok: return Status::ok;
    case PasswordOutcome::too_short: return Status::password_too_short;
    case PasswordOutcome::mismatch: return Status::passwords_mismatch;
    case PasswordOutcome::aborted:
    case PasswordOutcome::no_terminal: return Status::aborted;
  }
  return Status::aborted;
}

}  // namespace

Status ask_password(CodecState& codec, ConsoleText& console) {
  PasswordEntry password{};
  const PasswordDialogue dialogue{kFirstPasswordPrompt, kSecondPasswordPrompt, "",
                                  platform::KeySource::standard_input};
  const Status status = status_of(run_password_dialogue(dialogue, password));
  // On any outcome but ok the codec is left without a password and the caller gets the status
  // already reported.
  if (status != Status::ok) {
    report(status, console);
    return status;
  }
  console.text(kAfterPassword);
  // The codec has to take the password before wipe overwrites the entry with zeros.
  set_password(codec, password.data());
  wipe(password);
  return Status::ok;
}

}  // namespace quil
