#include "adapters/file_input.h"

namespace quil {

void FileInput::replace(platform::Handle handle) {
  close();
  handle_ = handle;
}

void FileInput::close() {
  if (is_open()) platform::close_file(handle_);
  handle_ = platform::kInvalidHandle;
}

std::ptrdiff_t FileInput::read(std::span<std::uint8_t> into) {
  return platform::read_file(handle_, into.data(), into.size());
}

std::optional<std::uint64_t> FileInput::length() { return platform::file_length(handle_); }

bool FileInput::rewind() { return platform::seek_file(handle_, 0); }

}  // namespace quil
