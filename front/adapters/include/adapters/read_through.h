// A source whose length the system does not know before it is read (the files of /proc and
// /sys, which report 0 or a page) is read to its end into a temporary of the run's own, which
// stands in for it from then on with its real length.
#pragma once

#include "adapters/file_input.h"
#include "front/status.h"
#include "volume/console_text.h"

namespace quil {

// Replaces the source held by `input` (read from its start) with such a copy, at its first byte;
// an empty source is left as it is. Gives ok, or cannot_create_temp, cannot_read_source (after
// the source's name) or cannot_write_temp after its text, `input` then closed.
Status read_through(FileInput& input, const char* source_path, ConsoleText& console);

}  // namespace quil
