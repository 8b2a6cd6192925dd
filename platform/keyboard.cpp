// Keyboard, cursor and timer on Linux: raw mode for the dialogue's terminal, and the terminal's
// escape sequences turned into the PC keyboard's bytes (keyboard.h).
#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>

#include "platform/console.h"
#include "platform_internal.h"

namespace quil::platform {
namespace {

struct termios saved_terminal;
volatile sig_atomic_t terminal_raw = 0;
// The descriptor that is in raw mode, for the signal guard; valid while terminal_raw is set.
volatile sig_atomic_t raw_fd = -1;

// Where keys come from: standard input, or the terminal itself (/dev/tty) while a guard for it
// lives. With the terminal, the dialogue's text goes there too (echo_to_tty).
int key_fd = STDIN_FILENO;
int tty_fd = -1;
bool keys_from_terminal = false;  // key_fd is a terminal
bool echo_to_tty = false;         // echo through tty_fd instead of the console
bool guard_alive = false;
// From a pipe: the last key was a CR, so an LF right after it belongs to the same line end.
bool after_cr = false;

// How long the rest of an escape sequence may take to arrive. A terminal sends a sequence in one
// write, so anything slower is a person pressing Esc and then another key.
constexpr int kEscapeDelayMs = 50;
constexpr int kTimedOut = -2;
// A complete sequence of a key that the PC keyboard does not have: it gives no key at all.
constexpr int kNoScanCode = -3;

constexpr int kEsc = 27;
constexpr int kBackspace = 8;
constexpr int kDel = 127;
constexpr int kEnter = 13;
constexpr int kLf = 10;

// Bytes already taken from the terminal but not yet handed out: the scan code after a 0, or what
// followed an Esc that began no sequence.
std::array<int, 32> pending;
std::size_t pending_first = 0;
std::size_t pending_count = 0;

void push_pending(int byte) {
  if (pending_count < pending.size()) pending[(pending_first + pending_count++) % pending.size()] = byte;
}

int pop_pending() {
  const int byte = pending[pending_first];
  pending_first = (pending_first + 1) % pending.size();
  --pending_count;
  return byte;
}

void clear_pending() {
  pending_first = 0;
  pending_count = 0;
}

// One byte of the key source; kTimedOut when none arrives within timeout_ms (-1: wait for ever),
// kEndOfKeys at the end of the input or on an error.
int next_byte(int timeout_ms) {
  for (;;) {
    pollfd source{key_fd, POLLIN, 0};
    const int ready = ::poll(&source, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return kEndOfKeys;
    if (ready == 0) return kTimedOut;
    unsigned char byte;
    const ssize_t n = ::read(key_fd, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n != 1) return kEndOfKeys;
    return byte;
  }
}

// ---- escape sequences ---------------------------------------------------------------------------

// PC scan codes of the keys that xterm and VT terminals send as "ESC [ n ~".
int scan_code_of_tilde(int number) {
  switch (number) {
    case 1:
    case 7: return 0x47;  // Home
    case 2: return 0x52;  // Ins
    case 3: return 0x53;  // Del
    case 4:
    case 8: return 0x4F;   // End
    case 5: return 0x49;   // PgUp
    case 6: return 0x51;   // PgDn
    case 11: return 0x3B;  // F1 to F4 (rxvt, older xterm)
    case 12: return 0x3C;
    case 13: return 0x3D;
    case 14: return 0x3E;
    case 15: return 0x3F;  // F5
    case 17: return 0x40;  // F6
    case 18: return 0x41;  // F7
    case 19: return 0x42;  // F8
    case 20: return 0x43;  // F9
    case 21: return 0x44;  // F10
    case 23: return 0x85;  // F11
    case 24: return 0x86;  // F12
    default: return kNoScanCode;
  }
}

// PC scan codes of the keys sent as "ESC [ letter" or "ESC O letter" (modifiers are ignored).
int scan_code_of_letter(int letter) {
  switch (letter) {
    case 'A': return 0x48;  // Up
    case 'B': return 0x50;  // Down
    case 'C': return 0x4D;  // Right
    case 'D': return 0x4B;  // Left
    case 'E': return 0x4C;  // the keypad's middle key
    case 'H': return 0x47;  // Home
    case 'F': return 0x4F;  // End
    case 'P': return 0x3B;  // F1 to F4
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    case 'Z': return 0x0F;  // Shift+Tab
    default: return kNoScanCode;
  }
}

// The bytes of one sequence after its introducer ('[' or 'O'), as they arrive. A sequence that
// breaks off (no byte in time, or more bytes than any key sends) was no key: the introducer and
// every byte read are queued, to follow the lone Esc as keys of their own.
class Sequence {
 public:
  explicit Sequence(int introducer) : introducer_(introducer) {}

  // The next byte, or nothing when the sequence breaks off.
  std::optional<int> next() {
    const int byte = next_byte(kEscapeDelayMs);
    if (byte < 0 || count_ == seen_.size()) {
      push_pending(introducer_);
      for (std::size_t i = 0; i < count_; ++i) push_pending(seen_[i]);
      if (byte >= 0) push_pending(byte);
      return std::nullopt;
    }
    seen_[count_++] = byte;
    return byte;
  }

 private:
  int introducer_;
  std::array<int, 16> seen_{};
  std::size_t count_ = 0;
};

// The Linux console's "ESC [ [ A" to "ESC [ [ E", for F1 to F5, after the second '['.
int read_linux_function_key(Sequence& sequence) {
  const std::optional<int> byte = sequence.next();
  if (!byte) return kTimedOut;
  return *byte >= 'A' && *byte <= 'E' ? 0x3B + (*byte - 'A') : kNoScanCode;
}

// "ESC [", then parameters, intermediate bytes and one final byte, from the byte `byte` on. The key
// is the final letter's, or with '~' the first parameter's.
int read_control_sequence(Sequence& sequence, int byte) {
  int number = -1;  // the first parameter, -1 until a digit is seen
  bool first_parameter = true;
  for (;;) {
    if (byte >= '0' && byte <= '9') {
      if (first_parameter) number = (number < 0 ? 0 : number * 10) + (byte - '0');
    } else if (byte == ';') {
      first_parameter = false;
    } else if (byte >= 0x40 && byte <= 0x7E) {
      return byte == '~' ? scan_code_of_tilde(number) : scan_code_of_letter(byte);
    }
    // Intermediate bytes (0x20-0x3F other than digits and ';') belong to the sequence too.
    const std::optional<int> next = sequence.next();
    if (!next) return kTimedOut;
    byte = *next;
  }
}

// The rest of a sequence after "ESC [" or "ESC O": the scan code, kNoScanCode, or kTimedOut when
// the sequence breaks off.
int read_sequence(int introducer) {
  Sequence sequence(introducer);
  const std::optional<int> first = sequence.next();
  if (!first) return kTimedOut;
  if (introducer == 'O') return scan_code_of_letter(*first);
  if (*first == '[') return read_linux_function_key(sequence);
  return read_control_sequence(sequence, *first);
}

// The key that an Esc from the terminal begins: 0 with the scan code queued for a cursor or
// function key, kNoScanCode for a key the PC does not have, and else a lone Esc, with whatever
// followed it queued.
int key_after_escape() {
  const int next = next_byte(kEscapeDelayMs);
  if (next == kTimedOut || next == kEndOfKeys) return kEsc;
  if (next != '[' && next != 'O') {
    push_pending(next);
    return kEsc;
  }
  const int scan_code = read_sequence(next);
  if (scan_code == kTimedOut) return kEsc;
  if (scan_code == kNoScanCode) return kNoScanCode;
  push_pending(scan_code);
  return 0;
}

// ---- keys ---------------------------------------------------------------------------------------

// The terminal's erase key, and DEL, which most terminals' Backspace sends.
bool is_erase_key(int byte) {
  const cc_t erase = terminal_raw ? saved_terminal.c_cc[VERASE] : cc_t(kDel);
  return byte == kDel || (erase != _POSIX_VDISABLE && byte == erase);
}

int read_terminal_key() {
  for (;;) {
    const int byte = next_byte(-1);
    if (byte < 0) return kEndOfKeys;
    if (is_erase_key(byte)) return kBackspace;
    if (byte != kEsc) return byte;
    const int key = key_after_escape();
    if (key != kNoScanCode) return key;
  }
}

int read_piped_key() {
  for (;;) {
    const int byte = next_byte(-1);
    if (byte < 0) return kEndOfKeys;
    const bool was_cr = after_cr;
    after_cr = byte == kEnter;
    if (byte != kLf) return byte;
    if (!was_cr) return kEnter;
  }
}

// ---- the terminal -------------------------------------------------------------------------------

void raw_mode_on(int fd) {
  if (terminal_raw || ::tcgetattr(fd, &saved_terminal) != 0) return;
  struct termios raw = saved_terminal;
  // No echo, no line editing, no signal keys (Ctrl+C is the byte 3), no flow control keys, and
  // Enter arrives as the CR it is.
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Marked before the change, so that a signal arriving in between still restores the terminal.
  raw_fd = fd;
  terminal_raw = 1;
  // TCSANOW keeps keys typed ahead; the output side is left as it is.
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) terminal_raw = 0;
}

// Keys from the controlling terminal, and the dialogue's text to it; false when there is none.
bool use_controlling_terminal() {
  tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_fd >= 0 && ::isatty(tty_fd) == 1) {
    key_fd = tty_fd;
    echo_to_tty = true;
    return true;
  }
  if (tty_fd >= 0) ::close(tty_fd);
  tty_fd = -1;
  return false;
}

// The cursor is where keyboard_echo writes, when that is a terminal.
void cursor_control(const char* sequence) {
  if (echo_to_tty || console_is_terminal()) keyboard_echo(sequence);
}

}  // namespace

void restore_terminal_now() {
  if (terminal_raw) {
    ::tcsetattr(raw_fd, TCSAFLUSH, &saved_terminal);
    terminal_raw = 0;
  }
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

KeyboardGuard::KeyboardGuard(KeySource source) {
  if (guard_alive) return;  // one dialogue at a time; a nested guard changes nothing
  owner_ = true;
  guard_alive = true;
  progress_hold(true);
  key_fd = STDIN_FILENO;
  // Without a controlling terminal, a terminal on standard input still serves.
  if (source == KeySource::terminal && !use_controlling_terminal() && !standard_input_is_terminal()) return;
  ready_ = true;
  keys_from_terminal = ::isatty(key_fd) == 1;
  after_cr = false;
  clear_pending();
  if (keys_from_terminal) raw_mode_on(key_fd);
}

KeyboardGuard::~KeyboardGuard() {
  if (!owner_) return;
  restore_terminal_now();
  if (tty_fd >= 0) ::close(tty_fd);
  tty_fd = -1;
  key_fd = STDIN_FILENO;
  echo_to_tty = false;
  keys_from_terminal = false;
  clear_pending();
  guard_alive = false;
  progress_hold(false);
}

void keyboard_echo(std::string_view text) {
  if (!echo_to_tty) {
    console_write(text);
    return;
  }
  // The terminal's own output processing turns "\n" into its line end.
  while (!text.empty()) {
    const ssize_t n = ::write(tty_fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int read_key() {
  if (pending_count > 0) return pop_pending();
  const bool from_terminal = guard_alive ? keys_from_terminal : standard_input_is_terminal();
  return from_terminal ? read_terminal_key() : read_piped_key();
}

// DECSC and DECRC, which the terminal carries out itself: asking it where the cursor stands would
// need its report on standard input, which carries the keys.
void save_cursor() { cursor_control("\x1b\x37"); }  // ESC 7

void restore_cursor() { cursor_control("\x1b\x38"); }  // ESC 8

// The dialogue picks each key's mask by the lowest bit, so that the masks show no pattern of the
// keys: the nanoseconds of the monotonic clock, mixed so that every bit of the result depends on
// all of them, also on systems whose clock ticks coarsely.
std::uint8_t read_timer_byte() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t x =
      static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  return static_cast<std::uint8_t>(x);
}

}  // namespace quil::platform
