#include "adapters/file_input.h"

namespace quil {

void FileInput::replace(platform::Handle handle) {
  close();
  handle_ = handle;
  at_start_ = true;
}

void FileInput::close() {
  if (is_open()) platform::close_file(handle_);
  handle_ = platform::kInvalidHandle;
}

void FileInput::begin_if_at_start() {
  if (!at_start_) return;
  at_start_ = false;
  // A file whose length the system does not tell ahead shows the bytes read alone.
  platform::progress_begin(platform::length_known_ahead(handle_) ? platform::file_length(handle_)
                                                                 : std::nullopt);
}

std::ptrdiff_t FileInput::read(std::span<std::uint8_t> into) {
  begin_if_at_start();
  const std::ptrdiff_t got = platform::read_file(handle_, into.data(), into.size());
  if (got > 0) platform::progress_advance(static_cast<std::uint64_t>(got));
  return got;
}

// Bytes used in place count for the progress line as bytes read do, once they are taken.
std::span<const std::uint8_t> FileInput::view(std::size_t most) {
  begin_if_at_start();
  std::size_t size = 0;
  const void* at = platform::read_view(handle_, most, size);
  return {static_cast<const std::uint8_t*>(at), at ? size : 0};
}

void FileInput::take(std::size_t count) {
  platform::consume_read(handle_, count);
  platform::progress_advance(count);
}

std::optional<std::uint64_t> FileInput::length() { return platform::file_length(handle_); }

bool FileInput::rewind() {
  at_start_ = true;
  return platform::seek_file(handle_, 0);
}

}  // namespace quil
