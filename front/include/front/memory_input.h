// The kept input and the packed bytes in memory, for a caller without files (a browser page, the
// tests).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "front/kept_input.h"

namespace quil {

// Bytes held by the caller, who keeps them alive and unchanged while the run reads them.
class MemoryInput : public KeptInput {
 public:
  explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::ptrdiff_t read(std::span<std::uint8_t> into) override { return bytes_.read(into); }
  std::optional<std::uint64_t> length() override { return bytes_.size(); }
  bool rewind() override {
    bytes_.rewind();
    return true;
  }

 private:
  SpanSource bytes_;
};

class MemoryPackedStore : public PackedStore {
 public:
  bool create() override {
    bytes_.bytes().clear();
    return true;
  }
  bool write(std::span<const std::uint8_t> bytes) override { return bytes_.write(bytes); }
  bool finish() override {
    input_.emplace(bytes_.bytes());
    return true;
  }
  KeptInput& packed() override { return *input_; }
  void discard() override {
    input_.reset();
    bytes_.bytes().clear();
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_.bytes(); }

 private:
  VectorSink bytes_;
  std::optional<MemoryInput> input_;
};

}  // namespace quil
