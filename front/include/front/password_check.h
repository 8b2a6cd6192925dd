// quil's rules for the two entries of the password dialogue, for a caller that reads the entries
// itself (a browser page); the program's own dialogue applies the same rules as it reads keys.
#pragma once

#include <string_view>

#include "codec/codec_state.h"
#include "front/status.h"
#include "volume/console_text.h"

namespace quil {

// The dialogue's texts: the prompts (both 19 characters after their "\n", so that both entries
// begin in column 20) and what follows an accepted password.
inline constexpr std::string_view kFirstPasswordPrompt = "\nEnter password:    ";
inline constexpr std::string_view kSecondPasswordPrompt = "\nRe-enter password: ";
inline constexpr std::string_view kAfterPassword = "\n\n";

// The entries as typed, Backspace already applied: each keeps its first 19 characters and ends
// at a 0 byte, if it holds one. A first entry of fewer than 4 characters gives
// password_too_short, a second that differs from the first in any way gives passwords_mismatch,
// each after its text; otherwise "\n\n" ends the dialogue, the password is set in `codec` and the
// result is ok.
Status accept_password(std::string_view first, std::string_view second, CodecState& codec,
                       ConsoleText& console);

}  // namespace quil
