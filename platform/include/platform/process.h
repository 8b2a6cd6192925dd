// The process: how it ends, and the files that must not outlive it. However the program ends,
// through exit_process or (once install_exit_guards has run) a terminating signal, the terminal is
// put back as it was, the console's text is written out and every registered file is removed.
// The programs' main functions end through exit_process, so that this holds for them too.
#pragma once

namespace quil::platform {

// Ends the program with the low 8 bits of `status`, after the clean-up above. Only the programs'
// main functions call it: everything below them returns a status.
[[noreturn]] void exit_process(int status);

// Installs the handlers that do the clean-up when the process is ended by SIGTERM, SIGHUP, SIGINT
// or SIGQUIT; the signal is then raised again, so that the process ends as the signal says.
void install_exit_guards();

// A file registered for clean-up, removed by exit_process and by the signal guards unless released
// first. Only the program's own files are ever registered (by the functions of unnamed_files.h and
// by take_lock, locks.h), so the clean-up can never remove someone else's file.
using CleanupToken = int;
inline constexpr CleanupToken kNoCleanup = -1;

// Keeps the file: it is no longer removed at the end. kNoCleanup and tokens released before are
// ignored.
void release_cleanup_file(CleanupToken token);
// Removes the registered file now and releases the token.
void remove_registered_file(CleanupToken token);

}  // namespace quil::platform
