// The input a run encodes, and where the packing pass keeps the packed bytes: the two things,
// beyond a byte source and sinks, that the run asks of whatever stands behind it.
#pragma once

#include <cstdint>
#include <optional>

#include "lzw/byte_stream.h"

namespace quil {

// The kept input: the source, or the packed bytes once the packing pass keeps them. Read from
// its first byte on; its length is known without reading it.
class KeptInput : public ByteSource {
 public:
  // The length in bytes; nullopt when it cannot be told.
  virtual std::optional<std::uint64_t> length() = 0;
  // Back to the first byte; false when that failed.
  virtual bool rewind() = 0;
};

// Where the packing pass writes the packed bytes while it decides whether they are kept.
class PackedStore : public ByteSink {
 public:
  // An empty store, before the first write; false when none can be had.
  virtual bool create() = 0;
  // Every byte written is kept (a file's own buffer written out); false when some were not.
  virtual bool finish() = 0;
  // The packed bytes as the kept input, once finished.
  virtual KeptInput& packed() = 0;
  // The packed bytes are not needed: they go.
  virtual void discard() = 0;
};

}  // namespace quil
