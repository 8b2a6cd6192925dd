// Hooks shared by the two halves of the platform layer; not for use outside platform/.
#pragma once

namespace quil::platform {

// Puts a terminal left in raw mode back as it was. Async-signal-safe.
void restore_terminal_now();
// Everything that must happen however the process ends: the terminal restored, the console
// written out, the cleanup file removed. Called from signal handlers, so it stays simple.
void emergency_cleanup();

}  // namespace quil::platform
