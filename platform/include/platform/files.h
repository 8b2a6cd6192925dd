// Files by small integer handles, always in binary mode; up to eight are open at a time. Reads and
// writes are buffered here: a full write buffer goes to the system on a helper thread while the
// program fills the next one, and a read that fills the buffer has the next one read ahead. A
// write error is never lost: write_file, flush_file or close_file report it, at the latest one
// buffer later, and a file is complete on disk once close_file has returned true. Files that must
// not show under their names before they are complete are made as unnamed_files.h says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quil::platform {

using Handle = int;
inline constexpr Handle kInvalidHandle = -1;

// Opens an existing regular file for reading, its name found as names.h says; kInvalidHandle for
// anything else (a directory, a FIFO, a device, a name matching several entries when case is
// ignored).
Handle open_read(const char* name);
// Creates a file for reading and writing, emptying an existing one; kInvalidHandle on failure. It
// writes through whatever stands under the name, so the programs make their files as
// unnamed_files.h says; tests and benchmarks make their fixtures with this.
Handle create_file(const char* name);
// Standard input and standard output as file handles, for data read from a pipe or written to
// one (the console must be moved off standard output first). Closing the handle leaves the
// stream itself open. kInvalidHandle on failure.
Handle standard_input_handle();
Handle standard_output_handle();

// Up to `size` bytes; the count read, 0 at the end of the file, -1 on a read error. A short count
// before the end is only returned at the end of the file.
std::ptrdiff_t read_file(Handle handle, void* data, std::size_t size);
// false when the bytes could not all be written (now or by an earlier buffered write).
bool write_file(Handle handle, const void* data, std::size_t size);
bool flush_file(Handle handle);
// Reading and writing in place, without a copy through the caller's memory. read_view gives up to
// `most` of the next bytes where they lie in the file's buffer (refilled first when empty) and
// sets `size` to their count; 0 at the end of the file or on a read error, which read_file then
// reports. They stay valid until the next operation on the handle; consume_read takes `count` of
// them. write_room gives the free part of the file's write buffer (never empty; nullptr once a
// write failed) and sets `size`; commit_write keeps the first `count` bytes written there, as
// write_file would.
// A hint for a file made by create_file or create_unnamed_file and being written: about `size`
// more bytes will follow, so the file system may reserve their blocks now, which makes the writes
// cheaper. Best not more than will be written: a reserve past the end of the file is given back
// at the next flush, at some cost. Nothing is reported.
void reserve_file(Handle handle, std::uint64_t size);
const void* read_view(Handle handle, std::size_t most, std::size_t& size);
void consume_read(Handle handle, std::size_t count);
void* write_room(Handle handle, std::size_t& size);
bool commit_write(Handle handle, std::size_t count);
bool seek_file(Handle handle, std::uint64_t offset);
std::optional<std::uint64_t> file_length(Handle handle);
// false for a file whose length the system does not know before it is read: one that reports
// 0 bytes (it may still have content), or one in /proc or /sys, whose sizes say nothing.
bool length_known_ahead(Handle handle);
// Flushes and closes; false when any write of this handle failed.
bool close_file(Handle handle);

bool delete_file(const char* name);

// The system's reason for the last failure of an operation on files here, in unnamed_files.h or
// in locks.h ("Permission denied"), or an empty text when none has failed.
std::string last_error_text();

}  // namespace quil::platform
