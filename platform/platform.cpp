// Process, console, file and memory services on Linux. Keyboard, cursor and timer live in
// keyboard.cpp; both share the terminal-restoring hook of platform_internal.h.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform_internal.h"

namespace quil::platform {
namespace {

// ---- console ----------------------------------------------------------------------------------

// Redirected output is collected here and written in large pieces; a terminal gets every text at
// once. The buffer is plain static storage so that the signal guard can still write it out.
constexpr std::size_t kConsoleBufferSize = 1 << 16;
char console_buffer[kConsoleBufferSize];
volatile std::size_t console_used = 0;
int console_tty = -1;  // -1 unknown, 0 redirected, 1 terminal
int console_fd = STDOUT_FILENO;
bool console_crlf = true;

void write_all_fd(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a console failure
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void console_flush_now() {
  std::size_t used = console_used;
  console_used = 0;
  write_all_fd(console_fd, console_buffer, used);
}

// ---- clean-up files ---------------------------------------------------------------------------

// The names live in one pool of static storage, appended as they come, so that a signal handler
// can walk them without allocating and a run of a thousand volumes touches only the bytes it
// uses. Changes happen with the terminating signals held back, so a handler never sees one half
// done; once no name is armed, the pool starts again from its beginning.
constexpr int kCleanupSlots = 4096;
constexpr std::size_t kCleanupPool = 1 << 20;
char cleanup_pool[kCleanupPool];
std::size_t cleanup_pool_used = 0;
std::uint32_t cleanup_offset[kCleanupSlots];
volatile sig_atomic_t cleanup_armed[kCleanupSlots];
volatile sig_atomic_t cleanup_count = 0;  // slots handed out since the pool last started again
int cleanup_live = 0;                     // of them, still armed

void remove_cleanup_file_now() {
  for (int i = 0; i < cleanup_count; ++i) {
    if (cleanup_armed[i]) {
      cleanup_armed[i] = 0;
      ::unlink(cleanup_pool + cleanup_offset[i]);
    }
  }
}

// Holds back the signals whose guard removes the clean-up files, for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&held, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// register_cleanup_file with the signals already held.
CleanupToken arm_cleanup(const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  if (cleanup_count == kCleanupSlots || cleanup_pool_used + size > kCleanupPool) return kNoCleanup;
  const int token = cleanup_count;
  std::memcpy(cleanup_pool + cleanup_pool_used, name, size);
  cleanup_offset[token] = static_cast<std::uint32_t>(cleanup_pool_used);
  cleanup_pool_used += size;
  cleanup_armed[token] = 1;
  cleanup_count = token + 1;
  ++cleanup_live;
  return token;
}

void disarm_cleanup(CleanupToken token) {
  if (token < 0 || token >= cleanup_count || !cleanup_armed[token]) return;
  cleanup_armed[token] = 0;
  if (--cleanup_live == 0) {
    cleanup_count = 0;
    cleanup_pool_used = 0;
  }
}

// ---- files ------------------------------------------------------------------------------------

// The errno of the last failed file operation, for last_error_text.
int last_error_number = 0;

// One 16-bit DOS handle becomes one slot. Each slot buffers either reads or writes, never both at
// once: switching direction or seeking first settles the buffer with the file.
constexpr int kSlotCount = 8;
constexpr std::size_t kFileBufferSize = 1 << 17;
// Reads at least this large go straight into the caller's memory when the buffer is empty.
constexpr std::size_t kDirectReadSize = 1 << 15;

enum class Mode { idle, reading, writing };

struct Slot {
  int fd = -1;
  Mode mode = Mode::idle;
  bool failed = false;      // a write of this handle was lost; sticks until close
  int error = 0;            // the errno of the first lost write
  std::size_t used = 0;     // writing: bytes held; reading: bytes valid in the buffer
  std::size_t position = 0; // reading: next byte to hand out
  char* buffer = nullptr;
  char* spare = nullptr;    // writing: the buffer the write-behind thread may be writing out;
                            // reading: the buffer the read-ahead thread may be filling
  bool ahead = false;       // reading: a read-ahead into spare was started and not yet taken
  ssize_t ahead_result = 0; // its outcome, as read() gave it
  int ahead_error = 0;      // and the errno of a failed one
  // From create_unnamed_file: no name refers to the file yet (O_TMPFILE), or only `temporary`,
  // which the clean-up removes (`temporary_token`) until name_file gives it its real name.
  bool unnamed = false;
  std::string temporary;
  CleanupToken temporary_token = kNoCleanup;
};

std::array<Slot, kSlotCount> slots;
alignas(64) char slot_buffers[kSlotCount][kFileBufferSize];
alignas(64) char slot_spares[kSlotCount][kFileBufferSize];

Slot* slot_of(Handle handle) {
  if (handle < 0 || handle >= kSlotCount || slots[handle].fd < 0) return nullptr;
  return &slots[handle];
}

Handle take_slot(int fd) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (slots[i].fd < 0) {
      slots[i] = Slot{};
      slots[i].fd = fd;
      slots[i].buffer = slot_buffers[i];
      slots[i].spare = slot_spares[i];
      return i;
    }
  }
  ::close(fd);
  last_error_number = EMFILE;
  return kInvalidHandle;
}

// Writes all bytes; the errno of the failure (ENOSPC for a write of nothing, as a size limit
// gives), or 0 when all were written.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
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

// Terminating signals belong to the main thread, whose guard cleans up: a helper thread takes none.
void block_signals_in_helper() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// Write-behind: a full write buffer is handed to a helper thread, which passes it to the kernel
// while the program goes on filling the slot's other buffer, so that encoding and the kernel's
// copying overlap. One buffer is in flight at a time, for all slots together. Everything that
// needs a file as written (flush, seek, length, close, a switch to reading) first waits for it,
// and a failed write marks its slot failed when it is collected, so the next write, flush or
// close of that handle reports it: no failure is lost, it may only show one buffer later.
class WriteBehind {
 public:
  // Waits until no buffer is in flight and marks the slot of a failed one.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    if (job_slot_ >= 0 && job_error_ != 0) mark_failed(slots[job_slot_], job_error_);
    job_slot_ = -1;
  }

  // Hands the slot's full buffer over and gives the slot its spare one. Without a helper thread
  // (none could be started) the buffer is written out here and now.
  void submit(int slot_index) {
    wait_idle();
    Slot& slot = slots[slot_index];
    if (!start()) {
      write_raw(slot, slot.buffer, slot.used);
      slot.used = 0;
      return;
    }
    std::lock_guard lock(mutex_);
    job_slot_ = slot_index;
    job_fd_ = slot.fd;
    job_data_ = slot.buffer;
    job_size_ = slot.used;
    job_error_ = 0;
    busy_ = true;
    std::swap(slot.buffer, slot.spare);
    slot.used = 0;
    work_.notify_one();
  }

 private:
  bool start() {
    if (state_ == State::unstarted) {
      try {
        std::thread([this] { run(); }).detach();
        state_ = State::running;
      } catch (const std::system_error&) {
        state_ = State::unavailable;
      }
    }
    return state_ == State::running;
  }

  [[noreturn]] void run() {
    block_signals_in_helper();
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return busy_; });
      const int fd = job_fd_;
      const char* data = job_data_;
      const std::size_t size = job_size_;
      lock.unlock();
      const int error = write_all(fd, data, size);
      lock.lock();
      job_error_ = error;
      busy_ = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  enum class State { unstarted, running, unavailable };
  State state_ = State::unstarted;  // main thread only
  bool busy_ = false;     // a buffer is in flight
  int job_slot_ = -1;     // the slot of the last buffer handed over, until collected
  int job_fd_ = -1;
  const char* job_data_ = nullptr;
  std::size_t job_size_ = 0;
  int job_error_ = 0;     // errno of the buffer's failed write, 0 when it was written
};

// Made once and never destroyed: the helper thread waits on it until the process ends.
WriteBehind& write_behind = *new WriteBehind;

ssize_t read_raw(int fd, char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Read-ahead: when a read through a slot's buffer fills it, a helper thread reads the next
// buffer's worth into the slot's spare while the program works through the first, so that the
// kernel's copying overlaps with the program's work. The file is read in the same order and in
// the same pieces as without it. One read is in flight at a time, for all slots together; until
// it is taken, nothing else touches that file, and a failed read is reported when the program
// reaches the bytes it would have given.
class ReadAhead {
 public:
  // Starts reading into the slot's spare, once the read in flight, if any, is done. False when no
  // helper thread could be started.
  bool start(Slot& slot) {
    std::unique_lock lock(mutex_);
    if (!running_) {
      if (unavailable_) return false;
      try {
        std::thread([this] { run(); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
        unavailable_ = true;
        return false;
      }
    }
    done_.wait(lock, [this] { return job_ == nullptr; });
    job_ = &slot;
    slot.ahead = true;
    work_.notify_one();
    return true;
  }

  // Waits for the slot's read-ahead and gives its result as read() would have: the bytes read,
  // 0 at the end of the file, or -1.
  ssize_t take(Slot& slot) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this, &slot] { return job_ != &slot; });
    slot.ahead = false;
    return slot.ahead_result;
  }

 private:
  [[noreturn]] void run() {
    block_signals_in_helper();
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return job_ != nullptr; });
      Slot* slot = job_;
      const int fd = slot->fd;
      char* data = slot->spare;
      lock.unlock();
      const ssize_t n = read_raw(fd, data, kFileBufferSize);
      lock.lock();
      slot->ahead_result = n;
      slot->ahead_error = n < 0 ? errno : 0;
      job_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  bool running_ = false;      // the helper thread exists (main thread only)
  bool unavailable_ = false;  // it could not be started
  Slot* job_ = nullptr;       // the slot whose read is in flight
};

ReadAhead& read_ahead = *new ReadAhead;

// Takes back a read-ahead nobody will use: the bytes it read go back to the file, as buffered
// bytes do.
void discard_ahead(Slot& slot) {
  if (!slot.ahead) return;
  const ssize_t n = read_ahead.take(slot);
  if (n > 0) ::lseek(slot.fd, -static_cast<off_t>(n), SEEK_CUR);
}

bool flush_writes(Slot& slot) {
  write_behind.wait_idle();
  if (slot.mode == Mode::writing && slot.used > 0) {
    std::size_t used = slot.used;
    slot.used = 0;
    write_raw(slot, slot.buffer, used);
  }
  if (slot.failed) last_error_number = slot.error;
  return !slot.failed;
}

// Gives the kernel's file position back to the caller's view before the direction changes.
void drop_reads(Slot& slot) {
  discard_ahead(slot);
  if (slot.mode == Mode::reading && slot.position < slot.used) {
    ::lseek(slot.fd, -static_cast<off_t>(slot.used - slot.position), SEEK_CUR);
  }
  slot.used = slot.position = 0;
}

bool settle(Slot& slot) {
  bool ok = true;
  if (slot.mode == Mode::writing) ok = flush_writes(slot);
  if (slot.mode == Mode::reading) drop_reads(slot);
  slot.mode = Mode::idle;
  slot.used = slot.position = 0;
  return ok;
}

// ---- names ------------------------------------------------------------------------------------

std::string with_slashes(const char* name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool exists_exactly(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}


// The name as the file system spells it, or nothing when no entry or more than one entry
// matches some component ignoring case (then the intended file cannot be told).
std::optional<std::string> resolve_name(const char* name) {
  std::string path = with_slashes(name);
  if (path.empty()) return std::nullopt;
  if (exists_exactly(path)) return path;

  std::string resolved = path[0] == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    bool last = end == path.size();
    start = end + 1;
    if (part.empty()) continue;
    std::string candidate = resolved + part;
    if (part == "." || part == ".." || exists_exactly(candidate)) {
      resolved = candidate;
    } else {
      std::string directory = resolved.empty() ? "." : resolved;
      int matches = 0;
      std::string found;
      for (const std::string& entry : list_directory(directory.c_str())) {
        if (same_ignoring_case(entry, part)) {
          ++matches;
          found = entry;
        }
      }
      if (matches != 1) return std::nullopt;
      resolved += found;
    }
    if (!last) resolved += '/';
  }
  return resolved;
}

}  // namespace

// ---- shared with keyboard.cpp -----------------------------------------------------------------

void emergency_cleanup() {
  restore_terminal_now();
  console_flush_now();
  remove_cleanup_file_now();
}

// ---- process ----------------------------------------------------------------------------------

#ifdef QUIL_EXIT_HOOK
namespace {
ExitHook exit_hook = nullptr;
}  // namespace

void set_exit_hook(ExitHook hook) { exit_hook = hook; }
#endif

void exit_process(int status) {
  restore_terminal_now();
  console_flush_now();
  remove_cleanup_file_now();
#ifdef QUIL_EXIT_HOOK
  if (exit_hook) exit_hook(status & 0xFF);
#endif
  std::_Exit(status & 0xFF);
}

namespace {
void on_terminating_signal(int signal_number) {
  emergency_cleanup();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}
}  // namespace

void install_exit_guards() {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    struct sigaction action {};
    action.sa_handler = on_terminating_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

CleanupToken register_cleanup_file(const char* name) {
  SignalsHeld held;
  return arm_cleanup(with_slashes(name).c_str());
}

void release_cleanup_file(CleanupToken token) {
  SignalsHeld held;
  disarm_cleanup(token);
}

// ---- console ----------------------------------------------------------------------------------

bool console_is_terminal() {
  if (console_tty < 0) console_tty = ::isatty(console_fd) ? 1 : 0;
  return console_tty == 1;
}

void console_set_line_end(LineEnd line_end) { console_crlf = line_end == LineEnd::crlf; }

void console_use_standard_error(bool on) {
  console_flush_now();
  console_fd = on ? STDERR_FILENO : STDOUT_FILENO;
  console_tty = -1;
}

void console_write(std::string_view text) {
  for (char c : text) {
    if (console_used + 2 > kConsoleBufferSize) console_flush_now();
    std::size_t used = console_used;
    if (c == '\n' && console_crlf) console_buffer[used++] = '\r';
    console_buffer[used++] = c;
    console_used = used;
  }
  if (console_is_terminal()) console_flush_now();
}

void console_write_name(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  console_write(shown);
}

void console_flush() { console_flush_now(); }

void console_clear_screen() {
  if (!console_is_terminal()) return;
  console_flush_now();
  // Home and erase the screen; what scrolled off above stays in the terminal's scroll-back.
  static constexpr char kClear[] = "\x1b[H\x1b[2J";
  write_all_fd(console_fd, kClear, sizeof kClear - 1);
}

// ---- files ------------------------------------------------------------------------------------

Handle open_read(const char* name) {
  std::optional<std::string> path = resolve_name(name);
  if (!path) {
    last_error_number = ENOENT;
    return kInvalidHandle;
  }
  // O_NONBLOCK keeps the open of a FIFO with no writer from waiting forever; it is refused below.
  int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    last_error_number = errno;
    return kInvalidHandle;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    last_error_number = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return kInvalidHandle;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return take_slot(fd);
}

Handle create_file(const char* name) {
  std::string path = with_slashes(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    last_error_number = errno;
    return kInvalidHandle;
  }
  return take_slot(fd);
}

Handle create_new_file(const char* name) {
  std::string path = with_slashes(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    last_error_number = errno;
    return kInvalidHandle;
  }
  return take_slot(fd);
}

std::ptrdiff_t read_file(Handle handle, void* data, std::size_t size) {
  Slot* slot = slot_of(handle);
  if (!slot) return -1;
  if (slot->mode == Mode::writing && !settle(*slot)) return -1;
  slot->mode = Mode::reading;
  char* out = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (slot->position == slot->used) {
      std::size_t want = size - done;
      ssize_t n;
      int error = 0;
      if (slot->ahead) {
        n = read_ahead.take(*slot);
        error = slot->ahead_error;
        std::swap(slot->buffer, slot->spare);
      } else if (want >= kDirectReadSize) {  // a large request needs no copy through the buffer
        n = read_raw(slot->fd, out + done, want);
        if (n < 0) {
          last_error_number = errno;
          return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        continue;
      } else {
        n = read_raw(slot->fd, slot->buffer, kFileBufferSize);
        error = errno;
      }
      slot->used = 0;
      slot->position = 0;
      if (n < 0) {
        last_error_number = error;
        return -1;
      }
      slot->used = static_cast<std::size_t>(n);
      if (n == 0) break;
      // A full buffer suggests more to come: fetch it while this one is used.
      if (slot->used == kFileBufferSize) read_ahead.start(*slot);
    }
    std::size_t take = std::min(size - done, slot->used - slot->position);
    std::memcpy(out + done, slot->buffer + slot->position, take);
    slot->position += take;
    done += take;
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool write_file(Handle handle, const void* data, std::size_t size) {
  Slot* slot = slot_of(handle);
  if (!slot) return false;
  if (slot->mode == Mode::reading) settle(*slot);
  slot->mode = Mode::writing;
  if (slot->failed) {
    last_error_number = slot->error;
    return false;
  }
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t take = std::min(size, kFileBufferSize - slot->used);
    std::memcpy(slot->buffer + slot->used, in, take);
    slot->used += take;
    in += take;
    size -= take;
    if (slot->used == kFileBufferSize) write_behind.submit(handle);
  }
  if (slot->failed) last_error_number = slot->error;
  return !slot->failed;
}

bool flush_file(Handle handle) {
  Slot* slot = slot_of(handle);
  return slot && flush_writes(*slot);
}

bool seek_file(Handle handle, std::uint64_t offset) {
  Slot* slot = slot_of(handle);
  if (!slot) return false;
  bool ok = settle(*slot);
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
  if (slot->ahead) read_ahead.take(*slot);
  bool ok = flush_writes(*slot);
  if (::close(slot->fd) != 0) {
    last_error_number = errno;
    ok = false;
  }
  slot->fd = -1;
  if (slot->temporary_token != kNoCleanup) {
    // A temporary that never got its name: nothing else refers to it.
    SignalsHeld held;
    ::unlink(slot->temporary.c_str());
    disarm_cleanup(slot->temporary_token);
  }
  slot->temporary.clear();
  slot->temporary_token = kNoCleanup;
  slot->unnamed = false;
  return ok;
}

bool delete_file(const char* name) { return ::unlink(with_slashes(name).c_str()) == 0; }

bool rename_new(const char* from, const char* to) { return rename_file(from, to, Replace::never); }

bool rename_replace(const char* from, const char* to) { return rename_file(from, to, Replace::always); }

namespace {

// Random letters and digits for temporary names, from the clock and the process: names only
// need to differ between runs at the same moment, since every creation is exclusive anyway.
std::string random_suffix(std::size_t length) {
  static std::uint64_t state = 0;
  if (state == 0) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    state = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
            (static_cast<std::uint64_t>(::getpid()) << 40) ^ 0x9E3779B97F4A7C15u;
  }
  static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    text.push_back(kChars[(state >> 33) % 36]);
  }
  return text;
}

// Whether a file made with O_TMPFILE can later be given a name: through /proc/self/fd, or by its
// descriptor alone, which needs a privilege that root has.
bool unnamed_files_can_be_named() {
  static const bool possible = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
  return possible;
}

bool unnamed_files_allowed = true;

// Links an O_TMPFILE file to a new name; fails when the name exists.
int link_unnamed(int fd, const char* name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error != ENOENT || ::access(proc.c_str(), F_OK) == 0) return error;
  return ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// rename_file's work, giving the errno of a failure or 0.
int rename_path(const std::string& from, const std::string& to, Replace mode) {
  if (mode == Replace::always) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // No renameat2 here: a hard link fails when the target exists, so nothing is replaced.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  error = errno;
  if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EXDEV) return error;
  // A file system without hard links either: look, then rename.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Handle create_unnamed_file(const char* directory, const char* prefix) {
  std::string place = *directory ? with_slashes(directory) : std::string(1, '.');
  if (unnamed_files_allowed && unnamed_files_can_be_named()) {
    const int fd = ::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const Handle handle = take_slot(fd);
      if (handle != kInvalidHandle) slots[handle].unnamed = true;
      return handle;
    }
    // Only a file system that has no unnamed files goes on to the named way.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      last_error_number = errno;
      return kInvalidHandle;
    }
  }
  if (place.back() != '/') place += '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = place + prefix + random_suffix(8) + ".tmp";
    SignalsHeld held;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      last_error_number = errno;
      return kInvalidHandle;
    }
    const CleanupToken token = arm_cleanup(name.c_str());
    const Handle handle = token == kNoCleanup ? kInvalidHandle : take_slot(fd);
    if (handle == kInvalidHandle) {
      if (token == kNoCleanup) ::close(fd);
      ::unlink(name.c_str());
      disarm_cleanup(token);
      last_error_number = ENOMEM;
      return kInvalidHandle;
    }
    slots[handle].temporary = name;
    slots[handle].temporary_token = token;
    return handle;
  }
  last_error_number = EEXIST;
  return kInvalidHandle;
}

bool use_unnamed_files(bool on) {
  const bool before = unnamed_files_allowed;
  unnamed_files_allowed = on;
  return before;
}

bool name_file(Handle handle, const char* name, Replace mode, CleanupToken* cleanup) {
  Slot* slot = slot_of(handle);
  if (!slot || (!slot->unnamed && slot->temporary_token == kNoCleanup)) {
    last_error_number = EINVAL;
    return false;
  }
  if (!flush_writes(*slot)) return false;
  const std::string target = with_slashes(name);
  SignalsHeld held;
  int error = 0;
  if (slot->unnamed && mode == Replace::never) {
    error = link_unnamed(slot->fd, target.c_str());
  } else if (slot->unnamed) {
    // A link cannot replace: the file takes a fresh name of its own first and is renamed from it.
    const std::size_t cut = target.find_last_of('/');
    const std::string place = cut == std::string::npos ? "" : target.substr(0, cut + 1);
    do {
      const std::string staging = place + ".quil-" + random_suffix(8) + ".tmp";
      error = link_unnamed(slot->fd, staging.c_str());
      if (error == 0) {
        error = rename_path(staging, target, Replace::always);
        if (error != 0) ::unlink(staging.c_str());
      }
    } while (error == EEXIST);
  } else {
    error = rename_path(slot->temporary, target, mode);
  }
  if (error != 0) {
    last_error_number = error;
    return false;
  }
  disarm_cleanup(slot->temporary_token);
  slot->temporary.clear();
  slot->temporary_token = kNoCleanup;
  slot->unnamed = false;
  if (cleanup) *cleanup = arm_cleanup(target.c_str());
  return true;
}

std::string name_file_uniquely(Handle handle, const char* prefix, CleanupToken* cleanup) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + random_suffix(8) + ".tmp";
    if (name_file(handle, name.c_str(), Replace::never, cleanup)) return name;
    if (last_error_number != EEXIST) break;
  }
  return std::string();
}

namespace {

enum class Placed : std::uint8_t { created, exchanged, replaced };

// One temporary to its name; gives the errno of a failure or 0.
int place_one(const std::string& from, const std::string& to, Placed& how) {
  int error = rename_path(from, to, Replace::never);
  how = Placed::created;
  if (error != EEXIST) return error;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  // Exchanged, the entry replaced stays under the temporary's name until the whole set is in
  // place, so a later failure can still put it back.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    how = Placed::exchanged;
    if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A directory slipped in after the look: it goes back where it was.
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
      return EISDIR;
    }
    return 0;
  }
  error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  how = Placed::replaced;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::ptrdiff_t place_files(std::span<Placement> placements) {
  std::vector<std::string> from, to;
  for (const Placement& placement : placements) {
    from.push_back(with_slashes(placement.temporary.c_str()));
    to.push_back(with_slashes(placement.name.c_str()));
  }
  std::vector<Placed> done(placements.size());
  SignalsHeld held;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const int error = place_one(from[i], to[i], done[i]);
    if (error == 0) continue;
    last_error_number = error;
    for (std::size_t j = i; j-- > 0;) {
      if (done[j] == Placed::created) ::rename(to[j].c_str(), from[j].c_str());
      if (done[j] == Placed::exchanged) {
        ::renameat2(AT_FDCWD, from[j].c_str(), AT_FDCWD, to[j].c_str(), RENAME_EXCHANGE);
      }
    }
    return static_cast<std::ptrdiff_t>(i);
  }
  for (std::size_t i = 0; i < placements.size(); ++i) {
    if (done[i] == Placed::exchanged) ::unlink(from[i].c_str());
    disarm_cleanup(placements[i].cleanup);
  }
  return -1;
}

void remove_registered_file(CleanupToken token) {
  SignalsHeld held;
  if (token < 0 || token >= cleanup_count || !cleanup_armed[token]) return;
  ::unlink(cleanup_pool + cleanup_offset[token]);
  disarm_cleanup(token);
}

bool entry_is_directory(const char* name) {
  struct stat st;
  return ::lstat(with_slashes(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool rename_file(const char* from, const char* to, Replace mode) {
  const int error = rename_path(with_slashes(from), with_slashes(to), mode);
  if (error != 0) last_error_number = error;
  return error == 0;
}

std::string last_error_text() { return last_error_number == 0 ? std::string() : std::strerror(last_error_number); }

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upper_ascii(x) == upper_ascii(y);
         });
}

bool path_exists(const char* name) { return exists_exactly(with_slashes(name)); }

namespace {

Handle handle_of_stream(int stream) {
  const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    last_error_number = errno;
    return kInvalidHandle;
  }
  return take_slot(fd);
}

}  // namespace

Handle standard_input_handle() { return handle_of_stream(STDIN_FILENO); }

Handle standard_output_handle() { return handle_of_stream(STDOUT_FILENO); }

std::string temporary_directory() {
  const char* variable = std::getenv("TMPDIR");
  if (variable && *variable && is_directory(variable)) return variable;
  return "/tmp";
}

bool is_directory(const char* name) {
  struct stat st;
  return ::stat(with_slashes(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_directory(const char* directory) {
  std::vector<std::string> entries;
  DIR* dir = ::opendir(with_slashes(directory).c_str());
  if (!dir) return entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name);
  }
  ::closedir(dir);
  return entries;
}

// ---- locks between runs ----------------------------------------------------------------------

namespace {

struct HeldLock {
  int fd = -1;
  std::string path;
  CleanupToken cleanup = kNoCleanup;
  dev_t device = 0;
  ino_t inode = 0;
};
std::array<HeldLock, 4> held_locks;

bool same_entry(const std::string& path, dev_t device, ino_t inode) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

Lock take_lock(const char* name) {
  const std::string path = with_slashes(name);
  auto free = std::find_if(held_locks.begin(), held_locks.end(), [](const HeldLock& l) { return l.fd < 0; });
  if (free == held_locks.end()) {
    last_error_number = ENOLCK;
    return kNoLock;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
    // Someone else's lock file, left by a killed run, can still be locked through a read-only open.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0) {
      last_error_number = errno;
      return kNoLock;
    }
    // A lock file is always empty: a file with content under the name is someone's own, which
    // the lock would remove at its end.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
      last_error_number = EEXIST;
      ::close(fd);
      return kNoLock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      last_error_number = errno;
      ::close(fd);
      return kNoLock;
    }
    SignalsHeld held;
    // The run that held the lock before removes its file when done; a file locked after that
    // guards nothing, and the lock is taken again on the file now under the name.
    if (!same_entry(path, st.st_dev, st.st_ino)) {
      ::close(fd);
      continue;
    }
    const CleanupToken token = arm_cleanup(path.c_str());
    if (token == kNoCleanup) {
      ::close(fd);
      last_error_number = ENOMEM;
      return kNoLock;
    }
    *free = HeldLock{fd, path, token, st.st_dev, st.st_ino};
    return static_cast<Lock>(free - held_locks.begin());
  }
  last_error_number = EAGAIN;
  return kNoLock;
}

void release_lock(Lock lock) {
  if (lock < 0 || lock >= static_cast<Lock>(held_locks.size()) || held_locks[lock].fd < 0) return;
  HeldLock& held_lock = held_locks[lock];
  SignalsHeld held;
  // Removed while still locked: a run that opened the file meanwhile and locks it after this finds
  // the name gone, and starts again with a file of its own.
  if (same_entry(held_lock.path, held_lock.device, held_lock.inode)) ::unlink(held_lock.path.c_str());
  disarm_cleanup(held_lock.cleanup);
  ::close(held_lock.fd);
  held_lock = HeldLock{};
}

// ---- memory -----------------------------------------------------------------------------------

void* obtain_block(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

}  // namespace quil::platform
