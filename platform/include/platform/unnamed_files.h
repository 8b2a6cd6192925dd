// Files that take their name only when complete. On a machine shared with other users and
// programs, a file is never written through a name the program did not create (a symbolic link, a
// hard link, someone's temporary), and no file stands under a real name before it is complete: it
// is made where no name refers to it, filled, and given its name in one step at the end, alone
// (name_file) or together with the others of a set (place_files).
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace quil::platform {

// A new, empty file for reading and writing in `directory` ("" for the current one) that nothing
// else can have opened: unnamed where the file system allows it (O_TMPFILE), so that it vanishes
// however the process ends; elsewhere a fresh name, `prefix` and random characters, created
// exclusively and registered for clean-up until the file is named. kInvalidHandle on failure.
Handle create_unnamed_file(const char* directory, const char* prefix);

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
// that no signal can fall between the two (a name that cannot be registered is not made). The
// handle stays open. false on any failure, the file then still unnamed (or under its temporary
// name).
bool name_file(Handle handle, const char* name, Replace mode, CleanupToken* cleanup = nullptr);

// name_file to a fresh name of the program's own in the file's directory: `prefix` (which may
// begin with a directory), random characters and ".tmp", taken only when no entry has it, and
// registered for clean-up in the same step. The name given, or an empty text on failure.
std::string name_file_uniquely(Handle handle, const char* prefix, CleanupToken* cleanup);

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

}  // namespace quil::platform
