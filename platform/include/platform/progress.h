// The progress line: while a program works through a large input on a terminal, one line on
// standard error tells how far it has got (percent of the input, bytes done, MB/s, time left).
// It first shows after about a second of work and is drawn a few times a second; it goes before
// any text of the console or the password dialogue reaches the terminal, and when the work ends
// however it ends (process.h), so the screen is left as if it had never been there. Nothing at all
// is written when standard error is no terminal, nor when standard output carries data onto one.
// Sizes and rates are in decimal units (1 MB is 10^6 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quil::platform {

// A new piece of work of `total` bytes begins (nothing: not known, and only the bytes done are
// shown); the count starts again from 0. The line, when shown, goes on with the new numbers.
void progress_begin(std::optional<std::uint64_t> total);
// `bytes` more expected of the piece begun, such as a file found on the way.
void progress_expect(std::uint64_t bytes);
// `bytes` more of the piece done. Cheap enough for every read: only every so many bytes does it
// look at the clock, and it draws only when the time has come.
void progress_advance(std::uint64_t bytes);
// The work is over: the line goes, and nothing more is drawn until the next progress_begin.
void progress_end();
// The bytes done of the piece under way and its total as progress_begin and progress_expect set
// it, which the line shows. For tests.
std::uint64_t progress_done();
std::optional<std::uint64_t> progress_total();

// The line's text for `done` bytes of `total` after `seconds` of the piece:
// "  42%  113.2 MB of 268.4 MB  352 MB/s  0:01 left", or "113.2 MB  352 MB/s" without a total.
// The rate and the time left are shown once a quarter of a second has passed.
std::string progress_text(std::uint64_t done, std::optional<std::uint64_t> total, double seconds);

}  // namespace quil::platform
