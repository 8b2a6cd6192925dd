// The console: the programs' texts, on standard output unless moved to standard error. Every "\n"
// reaches the terminal or file as CR LF, the line end of quil's texts, or as LF for a program that
// asks for it. On a terminal each text is shown at once; redirected output is collected and
// written in large pieces, and reaches its file however the process ends (process.h).
#pragma once

#include <string_view>

namespace quil::platform {

enum class LineEnd { crlf, lf };
// How "\n" reaches the console: CR LF (the default) or LF.
void console_set_line_end(LineEnd line_end);
// Sends the console to standard error instead of standard output (which then carries data), or
// back to standard output.
void console_use_standard_error(bool on = true);

// Writes `text` to the console, each "\n" as the line end set.
void console_write(std::string_view text);
// Writes a name or other text as the user typed it, each control byte (below 0x20, and 0x7F)
// shown as '?', so that what a name holds can never act on the terminal. Other bytes stay.
void console_write_name(std::string_view text);
// Writes out what has been collected.
void console_flush();
// Clears the screen and homes the cursor on a terminal; writes nothing when output is redirected.
void console_clear_screen();

}  // namespace quil::platform
