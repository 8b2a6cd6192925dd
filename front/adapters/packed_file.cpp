#include "adapters/packed_file.h"

#include "adapters/own_files.h"

namespace quil {

bool PackedFile::create() {
  file_.replace(platform::create_unnamed_file("", kOwnFilePrefix));
  return file_.is_open();
}

bool PackedFile::write(std::span<const std::uint8_t> bytes) {
  return platform::write_file(file_.handle(), bytes.data(), bytes.size());
}

// The pass judges the packed file by its length: every byte must be on disk by then, and a write
// that fails only now, inside the platform's buffer, must not go unnoticed.
bool PackedFile::finish() { return platform::flush_file(file_.handle()); }

}  // namespace quil
