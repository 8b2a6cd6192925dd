// A file as the kept input: the source, a read-through copy of it, or the packed file.
#pragma once

#include <cstdint>
#include <optional>

#include "front/kept_input.h"
#include "platform/platform.h"

namespace quil {

// Owns its handle and closes it when it goes. Reading it from its first byte is a piece of work
// for the progress line (platform/progress.h), with the file's length as its total.
class FileInput : public KeptInput {
 public:
  explicit FileInput(platform::Handle handle = platform::kInvalidHandle) : handle_(handle) {}
  ~FileInput() override { close(); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  bool is_open() const { return handle_ != platform::kInvalidHandle; }
  platform::Handle handle() const { return handle_; }
  // Closes the file held and holds `handle` instead.
  void replace(platform::Handle handle);
  void close();

  std::ptrdiff_t read(std::span<std::uint8_t> into) override;
  std::span<const std::uint8_t> view(std::size_t most) override;
  void take(std::size_t count) override;
  std::optional<std::uint64_t> length() override;
  bool rewind() override;

 private:
  void begin_if_at_start();

  platform::Handle handle_;
  bool at_start_ = true;  // nothing read since it was opened or rewound
};

}  // namespace quil
