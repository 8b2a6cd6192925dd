// Placeholder until the dialogue lands.
#include "front/password.h"

#include "platform/platform.h"

namespace quil {

void abort_run() {
  platform::console_write("\n\nAborted!");
  platform::exit_process(1);
}

void read_password(PasswordEntry&) { abort_run(); }

void ask_password(CodecState&) { abort_run(); }

}  // namespace quil
