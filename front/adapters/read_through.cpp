/*
 * Drains an input of unknown length through a 64 KiB buffer into an unnamed temporary, which the
 * same FileInput then holds in place of the source.
 */
#include "adapters/read_through.h"

#include "adapters/own_files.h"

namespace quil {

Status read_through(FileInput& input, const char* source_path, ConsoleText& console) {
  static std::uint8_t buffer[1 << 16];
  std::ptrdiff_t got = input.read(buffer);
  const std::optional<std::uint64_t> reported = input.length();
  // Nothing read and nothing reported: an empty file, read no further than its start.
  if (got == 0 && reported == 0u) return Status::ok;
  // A failed first read skips the creation and the loop, and is reported further down.
  platform::Handle copy = platform::kInvalidHandle;
  if (got >= 0) copy = platform::create_unnamed_file("", kOwnFilePrefix);
  if (got >= 0 && copy == platform::kInvalidHandle) {
    input.close();
    report(Status::cannot_create_temp, console);
    return Status::cannot_create_temp;
  }
  bool written = true;
  while (got > 0 && written) {
    written = platform::write_file(copy, buffer, static_cast<std::size_t>(got));
    got = input.read(buffer);
  }
  // This closes the source and hands over the copy before the outcome is judged, so input.close()
  // below disposes of the copy.
  input.replace(copy);
  if (got < 0) {
    input.close();
    report(Status::cannot_read_source, console, source_path);
    return Status::cannot_read_source;
  }
  if (!written || !input.rewind()) {
    input.close();
    report(Status::cannot_write_temp, console);
    return Status::cannot_write_temp;
  }
  return Status::ok;
}

}  // namespace quil
