// The password dialogue: two masked entries with Backspace and Esc, shared by quil and unquil.
#pragma once

#include <array>

#include "codec/codec.h"

namespace quil {

// One entry: at most 19 characters and a NUL.
using PasswordEntry = std::array<char, 20>;
inline constexpr int kMaxPasswordChars = 19;
inline constexpr int kMinPasswordChars = 4;

// Asks twice, checks length and agreement, prints "\n\n" and calls set_password. Ends the run
// with status 100 (too short) or 1 (mismatch, Esc, or the keys ran out).
void ask_password(CodecState& codec);
// Reads keys into `entry` (empty on the call) until Enter, echoing a mask for each character.
void read_password(PasswordEntry& entry);
// "\n\nAborted!" and status 1.
[[noreturn]] void abort_run();

}  // namespace quil
