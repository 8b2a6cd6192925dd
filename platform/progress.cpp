// The progress line on standard error. What the signal guard needs to erase it is plain static
// storage, and the line is drawn and erased with one write each.
//
// The cursor never moves for the line: where the console's last text ended a line, the cursor
// stands at the start of an empty row and the line is drawn there with the cursor put back at its
// start; where the text ended inside its row, the line goes on the row below, between a saved
// and a restored cursor. So whatever comes next (the console's text, the shell's prompt, an echoed
// key or ^C) lands where it would have landed without the line, and erasing the line leaves the
// screen as it would have been.
#include "platform/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "platform_internal.h"

namespace quil::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Work that is over in less than this shows nothing; once the line has been shown, a later piece
// of work shows it as soon as its rate is known.
constexpr Clock::duration kFirstShown = std::chrono::seconds(1);
constexpr Clock::duration kRedrawEvery = std::chrono::milliseconds(250);
// Bytes between two looks at the clock: a few thousand looks a second at full speed, which
// cost nothing next to the reads, and still several a second from a slow disk.
constexpr std::uint64_t kLookEvery = 1 << 15;
constexpr std::uint64_t kNever = UINT64_MAX;

// Where the line stands, for the erase.
enum Place : int { kNowhere = 0, kOnCursorRow = 1, kBelowCursor = 2 };
volatile sig_atomic_t shown = kNowhere;
// Erased for a text: drawn again at the next look, so that texts that come often (a volume every
// tenth of a second) do not keep it off the screen.
volatile sig_atomic_t erased = 0;
bool held = false;  // the password dialogue has the terminal
bool ever_shown = false;

// The line on the cursor's own empty row: the cursor goes back to the row's start after it, and
// the erase clears from there.
constexpr std::string_view kOnRowBefore = "\r";
constexpr std::string_view kOnRowAfter = "\033[K\r";
constexpr std::string_view kOnRowErase = "\033[K";
// The line on the row below the cursor: IND and RI (ESC D, ESC M) make sure that row exists
// without moving the cursor from its column (scrolling once at the bottom of the screen, which
// the text's next line end would have done anyway); DECSC and DECRC (ESC 7, ESC 8) keep the
// cursor where the text left it.
constexpr std::string_view kBelowBefore = "\033D\033M\0337\033D\r";
constexpr std::string_view kBelowAfter = "\033[K\0338";
constexpr std::string_view kBelowErase = "\0337\033D\r\033[K\0338";

// The piece of work under way.
std::uint64_t done = 0;
std::uint64_t total = 0;
bool total_known = false;
std::uint64_t next_look = kNever;
Clock::time_point piece_start;
Clock::time_point next_draw;
bool console_here = false;  // the console writes to the line's terminal

void write_to_terminal(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that takes no more only loses the line
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool same_terminal(int a, int b) {
  struct stat first, second;
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
         S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// Only on a terminal, and not while standard output takes data (the console has moved to
// standard error then) onto a terminal, where the line would run through the data.
bool line_wanted() {
  if (::isatty(STDERR_FILENO) != 1) return false;
  return console_descriptor() == STDOUT_FILENO || ::isatty(STDOUT_FILENO) != 1;
}

std::size_t terminal_width() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

void draw(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - piece_start).count();
  std::string text = progress_text(done, total_known ? std::optional(total) : std::nullopt, seconds);
  // One column short of the width, so that the terminal never wraps or scrolls for the line.
  text.resize(std::min(text.size(), terminal_width() - 1));
  Place place = static_cast<Place>(shown);
  if (place == kNowhere) place = console_here && console_line_open() ? kBelowCursor : kOnCursorRow;
  std::string out;
  out += place == kBelowCursor ? kBelowBefore : kOnRowBefore;
  out += text;
  out += place == kBelowCursor ? kBelowAfter : kOnRowAfter;
  // Marked first: a signal during the write still erases it.
  shown = place;
  erased = 0;
  ever_shown = true;
  write_to_terminal(out);
}

void look() {
  next_look = done + kLookEvery;
  const Clock::time_point now = Clock::now();
  if (held || (now < next_draw && !erased)) return;
  draw(now);
  next_draw = now + kRedrawEvery;
}

std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000000000u)
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

std::string rate_text(double bytes_per_second) {
  char text[32];
  if (bytes_per_second < 1e6)
    std::snprintf(text, sizeof text, "%.0f kB/s", bytes_per_second / 1e3);
  else if (bytes_per_second < 1e7)
    std::snprintf(text, sizeof text, "%.1f MB/s", bytes_per_second / 1e6);
  else
    std::snprintf(text, sizeof text, "%.0f MB/s", bytes_per_second / 1e6);
  return text;
}

// "0:07", "12:34", "1:02:03"; nothing beyond 99 hours, which says no more than "long".
std::string time_text(double seconds) {
  if (!(seconds < 100.0 * 3600)) return "";
  const auto whole = static_cast<unsigned long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
  return text;
}

}  // namespace

void progress_begin(std::optional<std::uint64_t> bytes) {
  done = 0;
  total = bytes.value_or(0);
  total_known = bytes.has_value();
  next_look = kNever;
  if (!line_wanted()) return;
  const Clock::time_point now = Clock::now();
  piece_start = now;
  next_draw = now + (ever_shown ? kRedrawEvery : kFirstShown);
  next_look = kLookEvery;
  console_here = console_is_terminal() && same_terminal(console_descriptor(), STDERR_FILENO);
}

void progress_expect(std::uint64_t bytes) { total += bytes; }

void progress_advance(std::uint64_t bytes) {
  done += bytes;
  if (done >= next_look) look();
}

void progress_end() {
  progress_erase_now();
  next_look = kNever;
}

std::uint64_t progress_done() { return done; }
std::optional<std::uint64_t> progress_total() {
  return total_known ? std::optional<std::uint64_t>(total) : std::nullopt;
}

std::string progress_text(std::uint64_t done_bytes, std::optional<std::uint64_t> total_bytes,
                          double seconds) {
  std::string text;
  if (total_bytes) {
    // A file that grew while it was read stays at 100 %.
    const std::uint64_t percent = done_bytes >= *total_bytes ? 100 : done_bytes * 100 / *total_bytes;
    char part[16];
    std::snprintf(part, sizeof part, "%4u%%  ", static_cast<unsigned>(percent));
    text = part + size_text(done_bytes) + " of " + size_text(*total_bytes);
  } else {
    text = size_text(done_bytes);
  }
  if (seconds < 0.25 || done_bytes == 0) return text;
  const double rate = static_cast<double>(done_bytes) / seconds;
  text += "  " + rate_text(rate);
  if (total_bytes && done_bytes < *total_bytes) {
    const std::string left = time_text(static_cast<double>(*total_bytes - done_bytes) / rate);
    if (!left.empty()) text += "  " + left + " left";
  }
  return text;
}

// ---- for the console, the keyboard and the signal guard -----------------------------------------

void progress_erase_now() {
  const sig_atomic_t place = shown;
  if (place == kNowhere) return;
  write_to_terminal(place == kBelowCursor ? kBelowErase : kOnRowErase);
  shown = kNowhere;
  erased = 1;
}

void progress_hold(bool on) {
  held = on;
  if (on) progress_erase_now();
}

}  // namespace quil::platform
