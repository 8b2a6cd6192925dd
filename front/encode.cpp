// The encoding part of a run, on a kept input and sinks.
#include "front/encode.h"

#include <cstdint>
#include <optional>

#include "front/packing_pass.h"
#include "volume/plan.h"

namespace quil {

// Success goes through report as well, as Status::done. The name stays empty unless the outcome
// concerns one file: the volume for create and write failures, the source for a read failure.
Status report_volumes(const VolumeResult& result, const char* source_path, ConsoleText& console) {
  Status status = Status::done;
  const char* name = "";
  switch (result.outcome) {
    case VolumeOutcome::written: status = Status::done; break;
    case VolumeOutcome::too_many_volumes: status = Status::too_many_volumes; break;
    case VolumeOutcome::same_name: status = Status::same_name; break;
    case VolumeOutcome::cannot_create:
      status = Status::cannot_create_target;
      name = result.volume.c_str();
      break;
    case VolumeOutcome::cannot_write:
      status = Status::cannot_write_target;
      name = result.volume.c_str();
      break;
    case VolumeOutcome::cannot_read:
      status = Status::cannot_read_source;
      name = source_path;
      break;
  }
  report(status, console, name);
  return status;
}

// Runs packing, length check, planning and writing in that order and returns the first failure.
// The length is taken only after packing, because the volumes are planned from the bytes that will
// be encoded, not from the source's own size.
Status encode_source(KeptInput& source, PackedStore& store, CodecState& codec, SwitchSet& switches,
                     const char* source_path, VolumeSinks& volumes, ConsoleText& console) {
  if (switches.pack_on == 1) {
    if (const Status status = packing_pass(source, store, switches, source_path, console);
        status != Status::ok) {
      return status;
    }
  }
  KeptInput& input = switches.pack_on == 1 ? store.packed() : source;

  // The format's lengths are 32-bit: a longer input would wrap around and lose data.
  const std::optional<std::uint64_t> length = input.length();
  // With packing on this is the packed file's length, yet the message still names the source.
  if (!length) {
    report(Status::cannot_read_source, console, source_path);
    return Status::cannot_read_source;
  }
  // 4294967295 bytes still pass and 4294967296 are refused, which keeps the narrowing cast below
  // lossless.
  if (*length > 0xFFFFFFFFu) {
    report(Status::source_too_large, console);
    return Status::source_too_large;
  }

  const VolumePlan plan = plan_volumes(static_cast<std::uint32_t>(*length), switches.split_on == 1,
                                       switches.split_text.data(), codec.numbering_on == 1);
  return report_volumes(write_volumes(codec, switches, plan, input, source_path, volumes, console),
                        source_path, console);
}

}  // namespace quil
