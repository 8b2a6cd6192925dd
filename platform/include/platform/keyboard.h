// Keys, the cursor and the timer bit, as the password dialogue uses them. The dialogue reads the
// PC keyboard's bytes: Enter 13, Esc 27, Backspace 8, and a cursor or function key 0 followed by
// its scan code. A terminal sends escape sequences instead, and its Backspace key usually sends
// 127; read_key turns both into the PC's bytes. Bytes from a pipe or a file pass as they come, so
// a script can feed the exact keys, except that a line end of a text (LF, or CR LF) is one Enter,
// as a script means it.
#pragma once

#include <cstdint>
#include <string_view>

namespace quil::platform {

inline constexpr int kEndOfKeys = -1;

enum class KeySource {
  standard_input,  // a terminal or a pipe; the dialogue's text goes to the console
  // The terminal itself (/dev/tty), also when standard input carries data; the dialogue's text
  // goes to that terminal too. Standard input when there is no such terminal but standard input
  // is one.
  terminal,
};

// The keyboard for one dialogue: while it lives, keys come from its source, and a terminal there
// is in raw mode (no echo, no line editing, no signal keys). The terminal is put back as it was
// when the guard ends, and on every other end of the process (process.h). Only one guard acts at
// a time; a second one alive with it does nothing.
class KeyboardGuard {
 public:
  explicit KeyboardGuard(KeySource source = KeySource::standard_input);
  ~KeyboardGuard();
  KeyboardGuard(const KeyboardGuard&) = delete;
  KeyboardGuard& operator=(const KeyboardGuard&) = delete;
  // false when the source cannot be had (KeySource::terminal without any terminal).
  bool ready() const { return ready_; }

 private:
  bool owner_ = false;
  bool ready_ = false;
};

bool standard_input_is_terminal();

// One key as one byte (0-255), unechoed, from the guard's source (standard input without one).
// From a terminal, cursor and function keys give 0 and then the scan code on the next call, a
// lone Esc gives 27 and the terminal's erase key 8. From a pipe bytes come as they are, except
// that a line end (LF, or CR LF) gives one 13. kEndOfKeys when the input has ended or failed.
int read_key();
// The dialogue's own text (prompts, masks): to the console, or to the terminal that the keys come
// from with KeySource::terminal.
void keyboard_echo(std::string_view text);

// restore_cursor puts the cursor back where the last save_cursor found it. Both act where
// keyboard_echo writes, and write nothing when that is no terminal.
void save_cursor();
void restore_cursor();

// A byte of a fast-changing counter; only its lowest bit is meant to be used.
std::uint8_t read_timer_byte();

}  // namespace quil::platform
