// The console. Redirected output is collected here and written in large pieces, since a run
// prints many short texts; a terminal gets every text at once. The buffer is plain static storage
// so that the signal guard can still write it out.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform_internal.h"

namespace quil::platform {
namespace {

constexpr std::size_t kConsoleBufferSize = 1 << 16;
char console_buffer[kConsoleBufferSize];
volatile std::size_t console_used = 0;
int console_tty = -1;  // -1 not yet asked, 0 redirected, 1 terminal
int console_fd = STDOUT_FILENO;
bool console_crlf = true;
bool console_open_line = false;

void write_all_to(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a console failure
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void console_flush_now() {
  const std::size_t used = console_used;
  console_used = 0;
  write_all_to(console_fd, console_buffer, used);
}

bool console_is_terminal() {
  if (console_tty < 0) console_tty = ::isatty(console_fd) ? 1 : 0;
  return console_tty == 1;
}

int console_descriptor() { return console_fd; }

bool console_line_open() { return console_open_line; }

void console_set_line_end(LineEnd line_end) { console_crlf = line_end == LineEnd::crlf; }

void console_use_standard_error(bool on) {
  console_flush_now();
  console_fd = on ? STDERR_FILENO : STDOUT_FILENO;
  console_tty = -1;
}

void console_write(std::string_view text) {
  // The progress line shares the terminal: it goes before the text, never through it.
  const bool terminal = console_is_terminal();
  if (terminal) progress_erase_now();
  if (!text.empty()) console_open_line = text.back() != '\n';
  for (const char c : text) {
    if (console_used + 2 > kConsoleBufferSize) console_flush_now();
    std::size_t used = console_used;
    if (c == '\n' && console_crlf) console_buffer[used++] = '\r';
    console_buffer[used++] = c;
    console_used = used;
  }
  if (terminal) console_flush_now();
}

void console_write_name(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  console_write(shown);
}

void console_flush() { console_flush_now(); }

void console_clear_screen() {
  if (!console_is_terminal()) return;
  console_flush_now();
  // Home and erase the screen; what scrolled off above stays in the terminal's scroll-back.
  static constexpr char kClear[] = "\x1b[H\x1b[2J";
  write_all_to(console_fd, kClear, sizeof kClear - 1);
}

}  // namespace quil::platform
