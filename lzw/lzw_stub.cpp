// Placeholder until the packer lands.
#include "lzw/lzw.h"

namespace quil {
void packing_pass(platform::Handle&, SwitchSet& switches, const char*) { switches.pack_on = 0; }
UnpackResult LzwUnpacker::feed(std::span<const std::uint8_t>, const Emit&) { return UnpackResult::ok; }
UnpackResult LzwUnpacker::finish() { return UnpackResult::ok; }
}  // namespace quil
