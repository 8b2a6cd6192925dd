// The run from the opened source on: the packing pass with /L, the length checks, the plan, the
// volumes and "Done!". The program runs it over files, a browser page over memory: the same code
// either way.
#pragma once

#include "codec/codec_state.h"
#include "front/kept_input.h"
#include "front/status.h"
#include "volume/console_text.h"
#include "volume/switch_set.h"
#include "volume/writer.h"

namespace quil {

// Encodes `source` (at its first byte, "Source file: " already printed) into `volumes`, packing
// it into `store` first when switches.pack_on is 1. Gives done after "\n\nDone!\n", or the status
// of the step that failed after its text.
Status encode_source(KeptInput& source, PackedStore& store, CodecState& codec, SwitchSet& switches,
                     const char* source_path, VolumeSinks& volumes, ConsoleText& console);

// What the volume writer's outcome means to the run: done after "\n\nDone!\n", or the failure's
// status after its text and the volume's (or for cannot_read the source's) name.
Status report_volumes(const VolumeResult& result, const char* source_path, ConsoleText& console);

}  // namespace quil
