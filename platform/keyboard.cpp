// Keyboard, cursor and timer services on Linux.
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace quil::platform {
namespace {

struct termios saved_terminal;
volatile int terminal_raw = 0;

}  // namespace

void restore_terminal_now() {
  if (terminal_raw) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    terminal_raw = 0;
  }
}

void keyboard_begin() {
  if (!::isatty(STDIN_FILENO) || terminal_raw) return;
  if (::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
  struct termios raw = saved_terminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminal_raw = 1;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
}

void keyboard_end() { restore_terminal_now(); }

int read_key() {
  unsigned char byte;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return kEndOfKeys;
    return byte;
  }
}

CursorPos read_cursor() {
  if (console_is_terminal()) console_write("\x1b" "7");
  return CursorPos{0, 0};
}

void set_cursor(CursorPos) {
  if (console_is_terminal()) console_write("\x1b" "8");
}

std::uint8_t read_timer_byte() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint8_t>(now.tv_nsec ^ (now.tv_nsec >> 8));
}

}  // namespace quil::platform
