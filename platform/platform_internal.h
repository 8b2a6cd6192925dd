// What the components of the platform share among themselves; nothing outside platform/ includes
// this header. What each component offers the programs is in include/platform/.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace quil::platform {

// ---- process.cpp: the terminating signals and the clean-up registry ---------------------------

// Holds back the terminating signals for as long as it lives, so that their guard never sees a
// registration or a file's name half changed.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// The terminating signals belong to the main thread, whose guard cleans up: a helper thread calls
// this first and takes no signal at all.
void block_signals_in_this_thread();

// Registers `name` for clean-up; kNoCleanup when no more names can be held. With the signals held.
CleanupToken arm_cleanup(const char* name);
// Releases a registration; a token that is not armed is ignored. With the signals held.
void disarm_cleanup(CleanupToken token);

// ---- console.cpp --------------------------------------------------------------------------------

// Writes out the console's collected text. Safe in a signal handler: static storage and write(2).
void console_flush_now();
// Whether the console is a terminal, which is shown every text at once.
bool console_is_terminal();
// The descriptor the console writes to.
int console_descriptor();
// Whether the console's last text ended inside its row, the cursor after it: false while nothing
// has been written, or after a line end.
bool console_line_open();

// ---- keyboard.cpp -------------------------------------------------------------------------------

// Puts a terminal left in raw mode back as it was. Safe in a signal handler.
void restore_terminal_now();

// ---- progress.cpp -------------------------------------------------------------------------------

// Erases the progress line where it is shown, before a text reaches the terminal; it is drawn
// again at its next time. Safe in a signal handler.
void progress_erase_now();
// While held (the password dialogue), the line is erased and not drawn.
void progress_hold(bool on);

// ---- names.cpp ----------------------------------------------------------------------------------

// The name with every '\' turned into '/'.
std::string with_slashes(const char* name);
// Whether an entry stands under `path` as spelt (a dangling link included).
bool exists_exactly(const std::string& path);
// The name as the file system spells it, or nothing when no entry or more than one entry matches
// some component ignoring case.
std::optional<std::string> resolve_name(const char* name);

// ---- files.cpp: the slots behind the handles ----------------------------------------------------

// The errno of the last failed operation, for last_error_text.
extern int last_error_number;

inline constexpr int kSlotCount = 8;
// A slot reads through two buffers of one size and writes through two of another. Every handover
// to a helper thread costs a wake-up, which with buffers of 128 KiB took a fifth of a large run's
// time: writes, where the kernel's work is the larger, go in buffers of 512 KiB. The buffers of a
// file that turns from writing to reading are given back to the system, so that the pages in use
// at once stay few (a packed file written and then read, beside the source and a volume).
inline constexpr std::size_t kReadBufferSize = 1 << 17;
// The read buffers of a slot: the one the program reads from and up to three read ahead.
inline constexpr std::size_t kReadRing = 4;
inline constexpr std::size_t kWriteBufferSize = 1 << 19;

enum class Mode { idle, reading, writing };

// A handle is the index of its slot. Each slot buffers either reads or writes, never both at once:
// switching direction or seeking first settles the buffer with the file.
struct Slot {
  int fd = -1;  // -1 while the slot is free
  Mode mode = Mode::idle;
  bool failed = false;       // a write of this handle was lost; sticks until close
  int error = 0;             // the errno of the first lost write
  std::size_t used = 0;      // writing: bytes held; reading: bytes valid in the buffer
  std::size_t position = 0;  // reading: next byte to hand out
  char* buffer = nullptr;
  char* spare = nullptr;  // writing: the buffer the write-behind thread may be writing out
  // Reading: the slot's read buffers, buffer being ring[in_use]. While `ahead`, the read-ahead
  // thread fills the `filled` ones after it in turn, and these fields are the read-ahead's to
  // guard (read_ahead.cpp).
  std::array<char*, kReadRing> ring{};
  std::size_t in_use = 0;
  bool ahead = false;                        // the read-ahead works for this slot
  std::size_t filled = 0;                    // buffers after in_use read ahead and not yet taken
  bool filling = false;                      // the next one is being read
  bool last_read = false;                    // the last one read was not full: nothing is read after it
  bool cancelled = false;                    // the program wants no more
  std::array<ssize_t, kReadRing> results{};  // their outcomes, as read() gave them
  std::array<int, kReadRing> errors{};       // and the errno of a failed one
  // From create_unnamed_file: no name refers to the file yet (O_TMPFILE), or only `temporary`,
  // which the clean-up removes (`temporary_token`) until name_file gives it its real name.
  bool unnamed = false;
  std::string temporary;
  CleanupToken temporary_token = kNoCleanup;
  // A file this program made, whose blocks reserve_file may reserve ahead of the writes.
  bool made_here = false;
  std::uint64_t reserved_end = 0;  // where the blocks reserved since the last flush end, or 0
};

// The slot of an open handle, or nullptr.
Slot* slot_of(Handle handle);
// A free slot for `fd`; kInvalidHandle (fd closed) when all are taken.
Handle take_slot(int fd);
// Puts an idle or settled slot to reading or writing, with the buffers of that direction.
void enter_mode(Slot& slot, Mode mode);
// Writes out what the slot holds, once the write-behind is done; false when any write failed.
bool flush_writes(Slot& slot);
// Writes all bytes; the errno of the failure (ENOSPC for a write of nothing, as a size limit
// gives), or 0 when all were written.
int write_all(int fd, const char* data, std::size_t size);
// Writes all bytes for the slot and marks it failed when they could not be; false once it failed.
bool write_raw(Slot& slot, const char* data, std::size_t size);
void mark_failed(Slot& slot, int error);
// read(2), again when interrupted by a signal.
ssize_t read_raw(int fd, char* data, std::size_t size);

// ---- helper_threads.cpp --------------------------------------------------------------------------

// Whether the write-behind and the read-ahead threads are used. They pay where they have a CPU
// of their own to run on; on one CPU they only add handovers, and the work is done in line.
// Chosen once, from the number of CPUs the process may run on (`taskset -c 0 quil ...` runs it
// without them).
bool write_behind_wanted();
bool read_ahead_wanted();

// ---- write_behind.cpp ---------------------------------------------------------------------------

// Hands the slot's full buffer to the write-behind thread and gives the slot its spare one.
void write_behind(Slot& slot);
// Waits until no buffer is in flight, and marks the slot of a failed one.
void wait_for_write_behind();

// ---- read_ahead.cpp -----------------------------------------------------------------------------

// Starts reading the buffers after ring[in_use] ahead; false when no helper thread could be
// started.
bool start_read_ahead(Slot& slot);
// Waits for the next buffer read ahead, makes it ring[in_use] and gives its result as read() would
// have: the bytes read, 0 at the end of the file, or -1 with the errno in `error`. The read-ahead
// ends with a buffer that was not read full.
ssize_t take_read_ahead(Slot& slot, int& error);
// Ends the slot's read-ahead; the bytes read ahead and not taken, which go back to the file.
ssize_t stop_read_ahead(Slot& slot);

}  // namespace quil::platform
