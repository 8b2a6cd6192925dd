// What the body lines of a run look like: the scanner checks them, the run check counts them and
// the second pass decodes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "restore/header.h"
#include "restore/line_splitter.h"

namespace quil::unquil {

// Body lines are this wide, all but a short last one.
std::size_t body_width(const RunIdentity& identity);

// The number of characters a body line has when its block is short (1 to 47 bytes); false for
// lengths that no block encodes to.
bool is_short_line_length(std::uint64_t length);

// Whether a line (its prefix removed) has the length of a body line of lines `width` wide: the
// whole width, or without numbers a short last line.
bool fits_body_width(const Line& line, std::size_t width);

// from_safe_char for every byte, looked up once: the scanner and the decoder run it on every
// character of every line.
const std::array<std::uint8_t, 256>& safe_char_table();

}  // namespace quil::unquil
