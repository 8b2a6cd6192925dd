// The one layer through which the rest of quil reaches the operating system: the process, the
// console, the keyboard, the cursor, a fast-changing timer bit, files and memory. The programs
// were written for a DOS text console; on Linux this layer keeps their promises:
//
//  * console text: every "\n" reaches the terminal or file as CR LF (or as LF, for a program that
//    asks for it); on a terminal each text is shown at once, redirected output is buffered and
//    always reaches its file before the process ends, whichever way it ends (exit_process, a
//    return from main, or a terminating signal);
//  * files are used by small integer handles in binary mode; reads and writes are buffered here,
//    a write error is never lost (it is reported by write_file, flush_file or close_file), and a
//    file is complete on disk once close_file has returned true;
//  * names: both '\' and '/' separate directories, and a name that does not exist as spelt is
//    resolved component by component against the directory entries, ignoring case, because the
//    programs upper-case their arguments before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quil::platform {

// ---- process ----------------------------------------------------------------------------------

// Ends the program at once from any depth with the low 8 bits of `status`, after flushing the
// console, restoring the terminal and removing the registered cleanup file.
[[noreturn]] void exit_process(int status);

#ifdef QUIL_EXIT_HOOK
// Fuzz builds only: exit_process does its usual clean-up and then calls the hook with the status
// instead of ending the process. The hook must not return: it throws or jumps back to its caller.
using ExitHook = void (*)(int status);
void set_exit_hook(ExitHook hook);
#endif

// Installs the handlers that restore the terminal, flush the console and remove the cleanup file
// when the process is ended by SIGTERM, SIGHUP, SIGINT or SIGQUIT; the signal is then re-raised.
void install_exit_guards();

// Files that must not outlive the process: each registered name is removed by exit_process and
// by the signal guards unless released first. Names are only ever registered for files the
// program itself created, so the clean-up can never remove someone else's file.
using CleanupToken = int;
inline constexpr CleanupToken kNoCleanup = -1;
// kNoCleanup when no more names can be held (the caller then treats the file as not creatable).
CleanupToken register_cleanup_file(const char* name);
void release_cleanup_file(CleanupToken token);

// ---- console ----------------------------------------------------------------------------------

bool console_is_terminal();
enum class LineEnd { crlf, lf };
// How "\n" reaches the console: CR LF (the default, the texts of quil) or LF.
void console_set_line_end(LineEnd line_end);
// Sends the console to standard error instead of standard output (which then carries data), or
// back to standard output.
void console_use_standard_error(bool on = true);
// Writes `text` to the console (standard output unless moved), each "\n" as the line end set.
void console_write(std::string_view text);
// Writes a name or other text as the user typed it, each control byte (below 0x20, and 0x7F)
// shown as '?', so that what a name holds can never act on the terminal. Other bytes stay.
void console_write_name(std::string_view text);
void console_flush();
// Clears the screen and homes the cursor on a terminal; writes nothing when output is redirected.
void console_clear_screen();

// ---- keyboard, cursor, timer ------------------------------------------------------------------

inline constexpr int kEndOfKeys = -1;

enum class KeySource {
  standard_input,  // a terminal or a pipe; the dialogue's text goes to the console
  // The terminal itself (/dev/tty), also when standard input carries data; the dialogue's text
  // goes to that terminal too. Standard input when there is no such terminal but standard input
  // is one.
  terminal,
};

// The keyboard for one dialogue: while it lives, keys come from its source, and a terminal there
// is in raw mode (no echo, no line editing, no signal keys). The terminal is put back as it was
// when the guard ends, and on every other end of the process (exit_process, the signal guards of
// install_exit_guards). Only one guard acts at a time; a second one alive with it does nothing.
class KeyboardGuard {
 public:
  explicit KeyboardGuard(KeySource source = KeySource::standard_input);
  ~KeyboardGuard();
  KeyboardGuard(const KeyboardGuard&) = delete;
  KeyboardGuard& operator=(const KeyboardGuard&) = delete;
  // false when the source cannot be had (KeySource::terminal without any terminal).
  bool ready() const { return ready_; }

 private:
  bool owner_ = false;
  bool ready_ = false;
};

bool standard_input_is_terminal();

// One key as one byte (0-255), unechoed, from the guard's source (standard input without one).
// From a terminal, cursor and function keys give 0 and then the scan code on the next call, a
// lone Esc gives 27 and the terminal's erase key 8. From a pipe bytes come as they are, except
// that a line end (LF, or CR LF) gives one 13. kEndOfKeys when the input has ended or failed.
int read_key();
// The dialogue's own text (prompts, masks): to the console, or to the terminal that the keys come
// from with KeySource::terminal.
void keyboard_echo(std::string_view text);

struct CursorPos {
  int column;
  int row;
};
// Reading and setting the cursor position as the password dialogue uses them: set_cursor puts
// the cursor back where the matching read_cursor found it. Both act where keyboard_echo writes,
// and write nothing when that is no terminal.
CursorPos read_cursor();
void set_cursor(CursorPos position);

// A byte of a fast-changing counter; only its lowest bit is meant to be used.
std::uint8_t read_timer_byte();

// ---- files ------------------------------------------------------------------------------------

using Handle = int;
inline constexpr Handle kInvalidHandle = -1;

// Opens an existing regular file for reading; kInvalidHandle for anything else (a directory, a
// FIFO, a device, a name matching several entries when case is ignored).
Handle open_read(const char* name);
// Creates a file for reading and writing, emptying an existing one; kInvalidHandle on failure.
Handle create_file(const char* name);
// Creates a new file that must not exist yet (for the restore tool's temporary output).
Handle create_new_file(const char* name);

// Up to `size` bytes; the count read, 0 at the end of the file, -1 on a read error. A short count
// before the end is only returned at the end of the file.
std::ptrdiff_t read_file(Handle handle, void* data, std::size_t size);
// false when the bytes could not all be written (now or by an earlier buffered write).
bool write_file(Handle handle, const void* data, std::size_t size);
bool flush_file(Handle handle);
bool seek_file(Handle handle, std::uint64_t offset);
std::optional<std::uint64_t> file_length(Handle handle);
// false for a file whose length the system does not know before it is read: one that reports
// 0 bytes (it may still have content), or one in /proc or /sys, whose sizes say nothing.
bool length_known_ahead(Handle handle);
// Flushes and closes; false when any write of this handle failed.
bool close_file(Handle handle);
bool delete_file(const char* name);
// Renames without replacing an existing `to`; false when `to` exists or on any failure.
bool rename_new(const char* from, const char* to);
// Renames, replacing an existing file `to` in one step; false on any failure.
bool rename_replace(const char* from, const char* to);
bool path_exists(const char* name);

// Names are spelt as on DOS, where a to z and A to Z are the same letters: `upper_ascii` gives A to
// Z for a to z and every other byte as it is; `same_ignoring_case` compares two names so.
char upper_ascii(char c);
bool same_ignoring_case(std::string_view a, std::string_view b);

// ---- files that take their name only when complete --------------------------------------------
//
// On a machine shared with other users and programs, a file is never written through a name the
// program did not create (a symbolic link, a hard link, someone's temporary): it is made where no
// name refers to it, filled, and given its name in one step at the end.

// A new, empty file for reading and writing in `directory` ("" for the current one) that nothing
// else can have opened: unnamed where the file system allows it (O_TMPFILE), so that it vanishes
// however the process ends; elsewhere a fresh name, `prefix` and random characters, created
// exclusively and registered for clean-up until the file is named. kInvalidHandle on failure.
Handle create_unnamed_file(const char* directory, const char* prefix);
// name_file to a fresh name of the program's own in the file's directory: `prefix` (which may
// begin with a directory), random characters and ".tmp", taken only when no entry has it, and
// registered for clean-up in the same step. The name given, or an empty text on failure.
std::string name_file_uniquely(Handle handle, const char* prefix, CleanupToken* cleanup);

// Whether create_unnamed_file may make unnamed files where the system has them (it does by
// default); off, it takes the named way everywhere. Gives the setting before. For tests, which
// check both ways against the same cases.
bool use_unnamed_files(bool on);

enum class Replace {
  never,   // fail when an entry of that name exists, whatever it is (a dangling link included)
  always,  // an existing entry of that name is replaced in one step; it is never opened
};

// Gives a file from create_unnamed_file the name `name` (in the same file system; buffered writes
// are flushed first). With `cleanup` the new name is registered for clean-up in the same step, so
// that no signal can fall between the two. The handle stays open. false on any failure, the file
// then still unnamed (or under its temporary name).
bool name_file(Handle handle, const char* name, Replace mode, CleanupToken* cleanup = nullptr);

// Renames `from` to `to`. Replace::never refuses an existing `to` atomically where the system can
// (renameat2), else by a hard link, and where the file system has neither by a check just before
// the rename. false on any failure.
bool rename_file(const char* from, const char* to, Replace mode);

// A file under a name of the program's own (from name_file_uniquely) that is to take another.
struct Placement {
  std::string temporary;
  std::string name;
  CleanupToken cleanup = kNoCleanup;  // the temporary's registration, released once placed
};

// Gives every temporary its name, replacing whatever entry stands under it (a file, a symbolic or
// hard link: the entry is replaced, never opened; a directory is not replaced). For the terminating
// signals it is one step: they wait until it is over. Either every file takes its name and the
// entries replaced are removed (-1), or one cannot and none does: every name refers again to what
// it referred to before, the temporaries are still there and still registered, and the index of
// the one that failed is given. (Only where the file system can exchange two names; elsewhere a
// replaced entry is gone at once and cannot be put back.)
std::ptrdiff_t place_files(std::span<Placement> placements);

// Removes the file registered under `token` now and releases the token.
void remove_registered_file(CleanupToken token);

// Whether `name` itself (a link not followed) is a directory.
bool entry_is_directory(const char* name);

// The system's reason for the last failure of a file operation here ("Permission denied"), or
// an empty text when none has failed.
std::string last_error_text();

// Standard input and standard output as file handles, for data read from a pipe or written to
// one (the console must be moved off standard output first). Closing the handle leaves the
// stream itself open. kInvalidHandle on failure.
Handle standard_input_handle();
Handle standard_output_handle();
// Where files of the moment belong: $TMPDIR when it names a directory, else /tmp.
std::string temporary_directory();

bool is_directory(const char* name);
// The entries of a directory (without "." and ".."); empty when it cannot be read.
std::vector<std::string> list_directory(const char* directory);

// ---- locks between runs ----------------------------------------------------------------------

using Lock = int;
inline constexpr Lock kNoLock = -1;

// Takes the lock `name` without waiting: a file of that name, made when missing, that one
// process at a time holds locked. The system lets go of the lock when the process ends, however
// it ends, so a killed run never blocks a later one; release_lock, exit_process and the signal
// guards also remove the file, so a run that ends leaves nothing behind. kNoLock when another
// process holds it, or the file cannot be made, opened or locked, or what stands under the name
// is no empty regular file (a link, a directory, someone's file), which is left as it is.
Lock take_lock(const char* name);
void release_lock(Lock lock);

// ---- memory -----------------------------------------------------------------------------------

// One block that lives until the process ends; nullptr when it cannot be had.
void* obtain_block(std::size_t bytes);

}  // namespace quil::platform
