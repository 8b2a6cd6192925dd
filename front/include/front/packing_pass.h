// The /L pass: pack the kept input and encode whichever is not longer, the packed bytes or the
// source.
#pragma once

#include "front/kept_input.h"
#include "front/status.h"
#include "volume/console_text.h"
#include "volume/switch_set.h"

namespace quil {

// Packs `source` (read from its first byte) into `store` and decides: when the packed bytes are
// longer, pack_on is cleared and `source` stays the kept input, back at its first byte; otherwise
// store.packed() is the kept input, at its first byte. Prints its progress texts. Gives ok, or
// cannot_create_temp, cannot_write_temp, cannot_read_source (after the source's name) or
// no_memory after its text, the store discarded.
Status packing_pass(KeptInput& source, PackedStore& store, SwitchSet& switches, const char* source_path,
                    ConsoleText& console);

}  // namespace quil
