// The /L pass: pack the kept input and keep whichever of the two is not longer.
#include "front/packing_pass.h"

#include <cstdint>
#include <optional>

#include "lzw/lzw.h"

namespace quil {
namespace {

constexpr char kInvokingText[] = "\nInvoking LZW compression...";
constexpr char kNotEffectiveText[] = "\nPacking ratio is not effective, unpacking...";

// Static because of their size; lzw_pack takes the dictionary block once and keeps it for every
// later pass, so the state must outlive a pass.
PackerState packer_state;
PackerIo packer_io;

// Packed bytes that could not be made whole are worthless: they go, and the run ends before
// anything is encoded.
Status abandon(PackedStore& store, Status status, ConsoleText& console, const char* name = "") {
  store.discard();
  report(status, console, name);
  return status;
}

}  // namespace

Status packing_pass(KeptInput& source, PackedStore& store, SwitchSet& switches, const char* source_path,
                    ConsoleText& console) {
  console.text(kInvokingText);
  if (!store.create()) {
    report(Status::cannot_create_temp, console);
    return Status::cannot_create_temp;
  }

  // The stream side starts afresh for every pass: its counts and buffers belong to one stream.
  packer_io = PackerIo{};
  packer_io.source = &source;
  packer_io.packed_sink = &store;
  if (!lzw_pack(packer_state, packer_io)) return abandon(store, Status::no_memory, console);
  if (packer_io.read_failed) return abandon(store, Status::cannot_read_source, console, source_path);
  if (packer_io.write_failed || !store.finish()) return abandon(store, Status::cannot_write_temp, console);

  // True lengths: a signed 32-bit comparison would keep packed bytes "shorter" than a source of
  // 2 GiB or more that they are in fact longer than.
  const std::optional<std::uint64_t> packed_length = store.packed().length();
  if (!packed_length) return abandon(store, Status::cannot_write_temp, console);
  const std::optional<std::uint64_t> source_length = source.length();
  if (!source_length) return abandon(store, Status::cannot_read_source, console, source_path);

  if (*packed_length > *source_length) {
    console.text(kNotEffectiveText);
    switches.pack_on = 0;
    store.discard();
    source.rewind();
  } else {
    store.packed().rewind();
  }
  return Status::ok;
}

}  // namespace quil
