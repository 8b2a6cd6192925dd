// Files that take their name only when complete: made unnamed (O_TMPFILE) or under a fresh name of
// the program's own, then named in one step, alone or as a set that can still be taken back.
#include "platform/unnamed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform_internal.h"

namespace quil::platform {
namespace {

// Fresh names are random, so that two runs at the same moment rarely meet; when they do, the
// exclusive creation fails and the next attempt takes another name.
constexpr int kNameAttempts = 100;
constexpr std::size_t kRandomLength = 8;

bool unnamed_files_allowed = true;

// Random letters and digits for temporary names, from the clock and the process: names only
// need to differ between runs at the same moment, since every creation is exclusive anyway.
std::string random_suffix() {
  static std::uint64_t state = 0;
  if (state == 0) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    state = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
            (static_cast<std::uint64_t>(::getpid()) << 40) ^ 0x9E3779B97F4A7C15u;
  }
  static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text;
  for (std::size_t i = 0; i < kRandomLength; ++i) {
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

// The errors of a system call that this file system or kernel does not have.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

int rename_or_errno(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Renames, failing with EEXIST when any entry stands under `to`: atomically where the system can
// (renameat2), else by a hard link, and where the file system has neither by a look just before.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (!unsupported(error)) return error;
  // A hard link fails when the target exists, so nothing is replaced.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  error = errno;
  if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EXDEV) return error;
  if (exists_exactly(to)) return EEXIST;
  return rename_or_errno(from, to);
}

// Renames `from` to `to` as `mode` says; the errno of a failure, or 0.
int rename_path(const std::string& from, const std::string& to, Replace mode) {
  return mode == Replace::always ? rename_or_errno(from, to) : rename_without_replacing(from, to);
}

// Links an O_TMPFILE file to a new name; fails when the name exists.
int link_unnamed(int fd, const std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error != ENOENT || ::access(proc.c_str(), F_OK) == 0) return error;
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Gives an O_TMPFILE file the name `target`. A link cannot replace, so to replace the file first
// takes a fresh name of its own beside the target and is renamed from there.
int name_unnamed(int fd, const std::string& target, Replace mode) {
  if (mode == Replace::never) return link_unnamed(fd, target);
  const std::size_t cut = target.find_last_of('/');
  const std::string place = cut == std::string::npos ? "" : target.substr(0, cut + 1);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string staging = place + ".quil-" + random_suffix() + ".tmp";
    const int error = link_unnamed(fd, staging);
    if (error == EEXIST) continue;  // another file has that fresh name: take the next one
    if (error != 0) return error;
    const int renamed = rename_path(staging, target, Replace::always);
    if (renamed != 0) ::unlink(staging.c_str());
    return renamed;
  }
  return EEXIST;
}

// An O_TMPFILE file in `place`; nothing when the file system has no unnamed files, which then
// takes the named way.
std::optional<Handle> open_unnamed(const std::string& place) {
  const int fd = ::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    last_error_number = errno;
    return kInvalidHandle;
  }
  const Handle handle = take_slot(fd);
  if (handle != kInvalidHandle) {
    slot_of(handle)->unnamed = true;
    slot_of(handle)->made_here = true;
  }
  return handle;
}

// The file just made exclusively under `name`, registered for clean-up and given a slot; when
// either cannot be had, the file is removed again. With the signals held, so that none falls
// between the creation and the registration.
Handle adopt_temporary(int fd, const std::string& name) {
  const CleanupToken token = arm_cleanup(name.c_str());
  const Handle handle = token == kNoCleanup ? kInvalidHandle : take_slot(fd);
  if (handle == kInvalidHandle) {
    if (token == kNoCleanup) ::close(fd);
    ::unlink(name.c_str());
    disarm_cleanup(token);
    last_error_number = ENOMEM;
    return kInvalidHandle;
  }
  Slot& slot = *slot_of(handle);
  slot.temporary = name;
  slot.temporary_token = token;
  slot.made_here = true;
  return handle;
}

// A new file under a fresh name in `place`: `prefix`, random characters and ".tmp", never an
// entry that already stands there.
Handle create_named_temporary(std::string place, const char* prefix) {
  if (place.back() != '/') place += '/';
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = place + prefix + random_suffix() + ".tmp";
    SignalsHeld held;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return adopt_temporary(fd, name);
    if (errno != EEXIST) {
      last_error_number = errno;
      return kInvalidHandle;
    }
  }
  last_error_number = EEXIST;
  return kInvalidHandle;
}

// The slot no longer holds a temporary: the file has its real name.
void forget_temporary(Slot& slot) {
  disarm_cleanup(slot.temporary_token);
  slot.temporary.clear();
  slot.temporary_token = kNoCleanup;
  slot.unnamed = false;
}

// ---- placing a set ------------------------------------------------------------------------------

enum class Placed : std::uint8_t { created, exchanged, replaced };

// One temporary on its way to its name, and how it got there.
struct Move {
  std::string from;
  std::string to;
  Placed how = Placed::created;
};

bool exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// One temporary to its name; the errno of a failure, or 0. An entry replaced is exchanged with the
// temporary where the file system can, and stays under the temporary's name until the whole set
// is in place, so that a later failure can still put it back.
int place_one(Move& move) {
  move.how = Placed::created;
  const int error = rename_path(move.from, move.to, Replace::never);
  if (error != EEXIST) return error;
  if (entry_is_directory(move.to.c_str())) return EISDIR;
  if (exchange(move.from, move.to)) {
    move.how = Placed::exchanged;
    if (entry_is_directory(move.from.c_str())) {
      // A directory slipped in after the look: it goes back where it was.
      exchange(move.from, move.to);
      return EISDIR;
    }
    return 0;
  }
  if (!unsupported(errno)) return errno;
  move.how = Placed::replaced;
  return rename_or_errno(move.from, move.to);
}

// Every name placed so far refers again to what it referred to before, latest first.
void take_back(std::span<const Move> placed) {
  for (auto move = placed.rbegin(); move != placed.rend(); ++move) {
    if (move->how == Placed::created) ::rename(move->to.c_str(), move->from.c_str());
    if (move->how == Placed::exchanged) exchange(move->from, move->to);
  }
}

}  // namespace

Handle create_unnamed_file(const char* directory, const char* prefix) {
  const std::string place = *directory ? with_slashes(directory) : std::string(1, '.');
  if (unnamed_files_allowed && unnamed_files_can_be_named()) {
    if (const std::optional<Handle> handle = open_unnamed(place)) return *handle;
  }
  return create_named_temporary(place, prefix);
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
  // Registered before the name exists, which the held signals make safe: no guard can run before
  // the outcome is known, and a name that could not be registered is never made.
  const CleanupToken token = cleanup ? arm_cleanup(target.c_str()) : kNoCleanup;
  if (cleanup && token == kNoCleanup) {
    last_error_number = ENOMEM;
    return false;
  }
  const int error =
      slot->unnamed ? name_unnamed(slot->fd, target, mode) : rename_path(slot->temporary, target, mode);
  if (error != 0) {
    disarm_cleanup(token);
    last_error_number = error;
    return false;
  }
  forget_temporary(*slot);
  if (cleanup) *cleanup = token;
  return true;
}

std::string name_file_uniquely(Handle handle, const char* prefix, CleanupToken* cleanup) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = prefix + random_suffix() + ".tmp";
    if (name_file(handle, name.c_str(), Replace::never, cleanup)) return name;
    if (last_error_number != EEXIST) break;
  }
  return std::string();
}

std::ptrdiff_t place_files(std::span<Placement> placements) {
  std::vector<Move> moves;
  for (const Placement& placement : placements) {
    moves.push_back(Move{with_slashes(placement.temporary.c_str()), with_slashes(placement.name.c_str())});
  }
  SignalsHeld held;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const int error = place_one(moves[i]);
    if (error == 0) continue;
    last_error_number = error;
    take_back(std::span(moves).first(i));
    return static_cast<std::ptrdiff_t>(i);
  }
  // Every file has its name: the entries they replaced go, and the temporaries' names are no
  // longer the program's to remove.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (moves[i].how == Placed::exchanged) ::unlink(moves[i].from.c_str());
    disarm_cleanup(placements[i].cleanup);
  }
  return -1;
}

}  // namespace quil::platform
