// Where bytes come from and where they go: the two small interfaces through which the packer
// (and the volume writer above it) reach their input and output without knowing whether files,
// pipes or memory stand behind them, and their memory forms.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quil {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to into.size() bytes: the count read, 0 at the end of the input, -1 when a read failed.
  // A count below the size asked for comes only at the end of the input.
  virtual std::ptrdiff_t read(std::span<std::uint8_t> into) = 0;
  // For a source with a buffer of its own: up to `most` of the next bytes where they lie, to be
  // used in place (valid until the next call) and taken with `take`. Empty when the source has
  // none to show that way, at its end or after a failed read too: `read` then tells which.
  virtual std::span<const std::uint8_t> view(std::size_t most) {
    (void)most;
    return {};
  }
  // Takes the first `count` bytes of the last view.
  virtual void take(std::size_t count) { (void)count; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // false when the bytes could not all be kept (now or by an earlier write).
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  // About `size` more bytes will be written, no fewer: a sink may make room for them ahead.
  virtual void expect(std::uint64_t size) { (void)size; }
  // For a sink with a buffer of its own: the free part of that buffer, to write the next bytes
  // into in place and hand over with `commit` before any other call. Empty when the sink has none.
  virtual std::span<std::uint8_t> room() { return {}; }
  // Keeps the first `count` bytes written into the last room; false as `write` would be.
  virtual bool commit(std::size_t count) {
    (void)count;
    return false;
  }
};

// Bytes held in memory, read from the first on; `rewind` starts again.
class SpanSource : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::ptrdiff_t read(std::span<std::uint8_t> into) override {
    const std::size_t count = std::min(into.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, into.begin());
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  void rewind() { position_ = 0; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Keeps every byte written, in order.
class VectorSink : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace quil
