#include "front/password_check.h"

#include "codec/keystream.h"
#include "codec/password_rules.h"

namespace quil {

Status accept_password(std::string_view first, std::string_view second, CodecState& codec,
                       ConsoleText& console) {
  PasswordEntry one = password_entry(first);
  PasswordEntry two = password_entry(second);
  Status status = Status::ok;
  if (!long_enough(one)) {
    status = Status::password_too_short;
  } else if (password_text(one) != password_text(two)) {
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
