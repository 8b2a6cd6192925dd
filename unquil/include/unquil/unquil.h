// The restore tool as a whole: its command line, the two passes over the volume files, the
// password, the temporary output and its exit statuses.
#pragma once

namespace quil::unquil {

// Exit statuses.
inline constexpr int kRestored = 0;
inline constexpr int kNothingToDo = 1;       // no argument: the usage line
inline constexpr int kCannotOpen = 2;        // an input cannot be opened or read
inline constexpr int kCannotWrite = 3;       // the output cannot be written, or exists already
inline constexpr int kDamaged = 4;           // damaged or incomplete volumes
inline constexpr int kPasswordTooShort = 100;
inline constexpr int kWrongCommandLine = 112;

int unquil_main(int argc, char** argv);

}  // namespace quil::unquil
