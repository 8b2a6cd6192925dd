// Files: the slots behind the handles, their buffers, and the operations on an open file. The
// helper threads that overlap the system's copying with the program's work are in
// write_behind.cpp and read_ahead.cpp.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform_internal.h"

namespace quil::platform {

int last_error_number = 0;

namespace {

// Reads at least this large go straight into the caller's memory when the buffer is empty: they
// need no copy through it.
constexpr std::size_t kDirectReadSize = 1 << 15;

std::array<Slot, kSlotCount> slots;
alignas(4096) char read_buffers[kSlotCount][kReadRing][kReadBufferSize];
alignas(4096) char write_buffers[kSlotCount][2][kWriteBufferSize];

Handle failed_with(int error) {
  last_error_number = error;
  return kInvalidHandle;
}

// Takes back a read-ahead nobody will use: the bytes it read go back to the file, as buffered
// bytes do.
void discard_read_ahead(Slot& slot) {
  if (!slot.ahead) return;
  const ssize_t n = stop_read_ahead(slot);
  if (n > 0) ::lseek(slot.fd, -static_cast<off_t>(n), SEEK_CUR);
}

// Gives the kernel's file position back to the caller's view before the direction changes.
void drop_reads(Slot& slot) {
  discard_read_ahead(slot);
  if (slot.mode == Mode::reading && slot.position < slot.used) {
    ::lseek(slot.fd, -static_cast<off_t>(slot.used - slot.position), SEEK_CUR);
  }
  slot.used = slot.position = 0;
}

// Brings the file to where the caller's reading or writing stands; false when a write failed.
bool settle(Slot& slot) {
  bool ok = true;
  if (slot.mode == Mode::writing) ok = flush_writes(slot);
  if (slot.mode == Mode::reading) drop_reads(slot);
  slot.mode = Mode::idle;
  slot.used = slot.position = 0;
  return ok;
}

// Fills the empty buffer from the read-ahead, or else with a read of its own, and starts the next
// read-ahead when the buffer came back full, since that suggests more to come. The bytes now in
// the buffer, 0 at the end of the file, -1 on a read error.
ssize_t refill_buffer(Slot& slot) {
  ssize_t n;
  int error;
  if (slot.ahead) {
    n = take_read_ahead(slot, error);
    slot.buffer = slot.ring[slot.in_use];
  } else {
    n = read_raw(slot.fd, slot.buffer, kReadBufferSize);
    error = errno;
  }
  slot.used = 0;
  slot.position = 0;
  if (n < 0) {
    last_error_number = error;
    return -1;
  }
  slot.used = static_cast<std::size_t>(n);
  if (slot.used == kReadBufferSize && !slot.ahead) start_read_ahead(slot);
  // At the end of the file the read buffers' pages go back to the system: a source read to its
  // end (the packing pass's) keeps none of them while the volumes are written.
  if (n == 0 && !slot.ahead) {
    const std::size_t index = static_cast<std::size_t>(&slot - slots.data());
    ::madvise(read_buffers[index], sizeof read_buffers[index], MADV_DONTNEED);
  }
  return n;
}

// Hands out what the buffer holds, up to `size` bytes; the count.
std::size_t take_buffered(Slot& slot, char* out, std::size_t size) {
  const std::size_t count = std::min(size, slot.used - slot.position);
  std::memcpy(out, slot.buffer + slot.position, count);
  slot.position += count;
  return count;
}

// The next bytes of a read of `size` into `out`: what the buffer holds, else a large request
// straight from the file, else the buffer refilled. The count, 0 at the end of the file, -1 on a
// read error. A read-ahead in flight holds the next bytes, so it is taken before any direct read.
ssize_t read_some(Slot& slot, char* out, std::size_t size) {
  if (slot.position == slot.used) {
    if (!slot.ahead && size >= kDirectReadSize) {
      const ssize_t n = read_raw(slot.fd, out, size);
      if (n < 0) last_error_number = errno;
      return n;
    }
    const ssize_t n = refill_buffer(slot);
    if (n <= 0) return n;
  }
  return static_cast<ssize_t>(take_buffered(slot, out, size));
}

// 0 for a regular file; else the reason it is not read: EISDIR for a directory, EINVAL for
// anything else (a FIFO, a device, a socket).
int why_not_regular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return EINVAL;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

Handle handle_of_stream(int stream) {
  const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return failed_with(errno);
  return take_slot(fd);
}

}  // namespace

// ---- shared with the other components -----------------------------------------------------------

Slot* slot_of(Handle handle) {
  if (handle < 0 || handle >= kSlotCount) return nullptr;
  Slot& slot = slots[static_cast<std::size_t>(handle)];
  return slot.fd < 0 ? nullptr : &slot;
}

Handle take_slot(int fd) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].fd < 0) {
      slots[i] = Slot{};
      slots[i].fd = fd;
      return static_cast<Handle>(i);
    }
  }
  ::close(fd);
  return failed_with(EMFILE);
}

void enter_mode(Slot& slot, Mode mode) {
  if (slot.mode == mode) return;
  const std::size_t index = static_cast<std::size_t>(&slot - slots.data());
  if (mode == Mode::reading) {
    // A file written here and now read back: its write buffers' pages go back to the system.
    if (slot.buffer == write_buffers[index][0] || slot.buffer == write_buffers[index][1])
      ::madvise(write_buffers[index], sizeof write_buffers[index], MADV_DONTNEED);
    for (std::size_t k = 0; k < kReadRing; ++k) slot.ring[k] = read_buffers[index][k];
    slot.in_use = 0;
    slot.buffer = slot.ring[0];
  } else if (mode == Mode::writing) {
    slot.buffer = write_buffers[index][0];
    slot.spare = write_buffers[index][1];
  }
  slot.mode = mode;
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void mark_failed(Slot& slot, int error) {
  if (!slot.failed) slot.error = error;
  slot.failed = true;
}

bool write_raw(Slot& slot, const char* data, std::size_t size) {
  if (const int error = write_all(slot.fd, data, size)) mark_failed(slot, error);
  return !slot.failed;
}

// A reserve that reaches past the end of the file as written (the writing stopped short of the
// promise) is given back, so that the file takes the blocks its length needs, no more. That
// costs the file system a truncation, so reserves are made to fall short of the end as a rule.
void give_back_reserve(Slot& slot) {
  if (slot.reserved_end == 0) return;
  struct stat st;
  if (::fstat(slot.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < slot.reserved_end)
    ::ftruncate(slot.fd, st.st_size);
  slot.reserved_end = 0;
}

ssize_t read_raw(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool flush_writes(Slot& slot) {
  wait_for_write_behind();
  if (slot.mode == Mode::writing && slot.used > 0) {
    const std::size_t used = slot.used;
    slot.used = 0;
    write_raw(slot, slot.buffer, used);
  }
  give_back_reserve(slot);
  if (slot.failed) last_error_number = slot.error;
  return !slot.failed;
}

// ---- the operations -----------------------------------------------------------------------------

Handle open_read(const char* name) {
  const std::optional<std::string> path = resolve_name(name);
  if (!path) return failed_with(ENOENT);
  // O_NONBLOCK keeps the open of a FIFO with no writer from waiting forever; it is refused below.
  const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed_with(errno);
  if (const int error = why_not_regular(fd)) {
    ::close(fd);
    return failed_with(error);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return take_slot(fd);
}

Handle create_file(const char* name) {
  const int fd = ::open(with_slashes(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed_with(errno);
  const Handle handle = take_slot(fd);
  if (handle != kInvalidHandle) slot_of(handle)->made_here = true;
  return handle;
}

Handle standard_input_handle() { return handle_of_stream(STDIN_FILENO); }

Handle standard_output_handle() { return handle_of_stream(STDOUT_FILENO); }

std::ptrdiff_t read_file(Handle handle, void* data, std::size_t size) {
  Slot* slot = slot_of(handle);
  if (!slot) return -1;
  if (slot->mode == Mode::writing && !settle(*slot)) return -1;
  enter_mode(*slot, Mode::reading);
  char* out = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read_some(*slot, out + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool write_file(Handle handle, const void* data, std::size_t size) {
  Slot* slot = slot_of(handle);
  if (!slot) return false;
  if (slot->mode == Mode::reading) settle(*slot);
  enter_mode(*slot, Mode::writing);
  if (slot->failed) {
    last_error_number = slot->error;
    return false;
  }
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t count = std::min(size, kWriteBufferSize - slot->used);
    std::memcpy(slot->buffer + slot->used, in, count);
    slot->used += count;
    in += count;
    size -= count;
    if (slot->used == kWriteBufferSize) write_behind(*slot);
  }
  if (slot->failed) last_error_number = slot->error;
  return !slot->failed;
}

const void* read_view(Handle handle, std::size_t most, std::size_t& size) {
  size = 0;
  Slot* slot = slot_of(handle);
  if (!slot) return nullptr;
  if (slot->mode == Mode::writing && !settle(*slot)) return nullptr;
  enter_mode(*slot, Mode::reading);
  // A failed refill leaves the buffer empty; the next read_file reads again and reports it.
  if (slot->position == slot->used && refill_buffer(*slot) <= 0) return nullptr;
  size = std::min(most, slot->used - slot->position);
  return slot->buffer + slot->position;
}

void consume_read(Handle handle, std::size_t count) {
  if (Slot* slot = slot_of(handle); slot && slot->mode == Mode::reading)
    slot->position += std::min(count, slot->used - slot->position);
}

void* write_room(Handle handle, std::size_t& size) {
  size = 0;
  Slot* slot = slot_of(handle);
  if (!slot) return nullptr;
  if (slot->mode == Mode::reading) settle(*slot);
  enter_mode(*slot, Mode::writing);
  if (slot->failed) {
    last_error_number = slot->error;
    return nullptr;
  }
  size = kWriteBufferSize - slot->used;
  return slot->buffer + slot->used;
}

bool commit_write(Handle handle, std::size_t count) {
  Slot* slot = slot_of(handle);
  if (!slot || slot->mode != Mode::writing) return false;
  slot->used += std::min(count, kWriteBufferSize - slot->used);
  if (slot->used == kWriteBufferSize) write_behind(*slot);
  if (slot->failed) last_error_number = slot->error;
  return !slot->failed;
}

bool flush_file(Handle handle) {
  Slot* slot = slot_of(handle);
  return slot && flush_writes(*slot);
}

// Writing into blocks already reserved costs the kernel about a third of what writing into new
// ones does on ext4, which otherwise reserves and tracks every page as it comes. Whole blocks
// only, from the next byte to be written on, so that a reserve of no more than is then written
// never reaches past the end of the file.
void reserve_file(Handle handle, std::uint64_t size) {
  Slot* slot = slot_of(handle);
  if (!slot || !slot->made_here || slot->mode == Mode::reading) return;
  wait_for_write_behind();
  const off_t written = ::lseek(slot->fd, 0, SEEK_CUR);
  if (written < 0) return;
  constexpr std::uint64_t kBlock = 4096;
  const std::uint64_t from = static_cast<std::uint64_t>(written) + slot->used;
  const std::uint64_t to = (from + size) / kBlock * kBlock;
  if (to <= from || to <= slot->reserved_end) return;
  if (::fallocate(slot->fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) ==
      0)
    slot->reserved_end = to;
}

bool seek_file(Handle handle, std::uint64_t offset) {
  Slot* slot = slot_of(handle);
  if (!slot) return false;
  const bool ok = settle(*slot);
  return ::lseek(slot->fd, static_cast<off_t>(offset), SEEK_SET) >= 0 && ok;
}

std::optional<std::uint64_t> file_length(Handle handle) {
  Slot* slot = slot_of(handle);
  if (!slot) return std::nullopt;
  if (slot->mode == Mode::writing && !flush_writes(*slot)) return std::nullopt;
  struct stat st;
  if (::fstat(slot->fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool length_known_ahead(Handle handle) {
  Slot* slot = slot_of(handle);
  if (!slot) return false;
  constexpr long kProcMagic = 0x9FA0;
  constexpr long kSysfsMagic = 0x62656572;
  struct stat st;
  struct statfs fs;
  if (::fstat(slot->fd, &st) != 0 || st.st_size == 0) return false;
  if (::fstatfs(slot->fd, &fs) != 0) return true;
  return fs.f_type != kProcMagic && fs.f_type != kSysfsMagic;
}

bool close_file(Handle handle) {
  Slot* slot = slot_of(handle);
  if (!slot) return false;
  if (slot->ahead) stop_read_ahead(*slot);
  bool ok = flush_writes(*slot);
  if (::close(slot->fd) != 0) {
    last_error_number = errno;
    ok = false;
  }
  slot->fd = -1;
  // A file that never got its name is thrown away: its write buffers' pages go back to the
  // system, so that a file made in its place (a restore begun again) does not add its own to them.
  if (slot->unnamed || slot->temporary_token != kNoCleanup) {
    const std::size_t index = static_cast<std::size_t>(slot - slots.data());
    ::madvise(write_buffers[index], sizeof write_buffers[index], MADV_DONTNEED);
  }
  // A temporary that never got its name: nothing else refers to it.
  if (slot->temporary_token != kNoCleanup) remove_registered_file(slot->temporary_token);
  slot->temporary.clear();
  slot->temporary_token = kNoCleanup;
  slot->unnamed = false;
  return ok;
}

bool delete_file(const char* name) { return ::unlink(with_slashes(name).c_str()) == 0; }

std::string last_error_text() {
  return last_error_number == 0 ? std::string() : std::strerror(last_error_number);
}

}  // namespace quil::platform
