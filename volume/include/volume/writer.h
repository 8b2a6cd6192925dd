// The volume writer: every volume of a plan, with its header, body and trailer lines, from the
// kept input to a sink per volume. It decides (the limit of 1000 volumes, a volume that would
// take the source's name, a source that ends early or grows while it is read) and says which
// volume it turns to; what stands behind the sinks, and what the outcome means to the run, are
// its caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/codec_state.h"
#include "lzw/byte_stream.h"
#include "volume/console_text.h"
#include "volume/plan.h"
#include "volume/switch_set.h"

namespace quil {

enum class VolumeOutcome {
  written,           // every volume is complete and under its name
  too_many_volumes,  // the plan needs more than kMaxVolumes volumes; nothing was begun
  same_name,         // the volume would take the source's name; it was not begun
  cannot_create,     // the volume could not be made, or could not take its name at the end
  cannot_write,      // the volume could not be written completely
  cannot_read,       // the kept input failed, ended before the plan's length, or grew while read
};

struct VolumeResult {
  VolumeOutcome outcome = VolumeOutcome::written;
  // The volume concerned (same_name, cannot_create, cannot_write); empty otherwise.
  std::string volume;
};

// Where a run's volumes go. Each is begun, filled and then kept or given up before the next is
// begun; only when every volume is kept do they take their names, together.
class VolumeSinks {
 public:
  virtual ~VolumeSinks() = default;
  // A new, empty volume to be named `name`: the sink for its bytes, or nullptr when it cannot be
  // made.
  virtual ByteSink* begin_volume(std::string_view name) = 0;
  // The volume begun last is complete: written, or cannot_write / cannot_create when it could
  // not be kept whole.
  virtual VolumeOutcome keep_volume() = 0;
  // The volume begun last is given up: nothing of it stays.
  virtual void drop_volume() = 0;
  // Every volume kept takes its name, all of them or none: nullopt, or the name of the volume
  // that could not take it (the others then have not either).
  virtual std::optional<std::string> place_volumes() = 0;
};

// Writes every volume of the plan from `kept_input`, read from its first byte, into `volumes`,
// after printing "\nTarget file: " and its name to `console` for each. The line counter and the
// keystream of `codec` run on across the volumes.
VolumeResult write_volumes(CodecState& codec, const SwitchSet& switches, const VolumePlan& plan,
                           ByteSource& kept_input, const char* source_path, VolumeSinks& volumes,
                           ConsoleText& console);

}  // namespace quil
