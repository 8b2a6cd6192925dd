// Locks between runs: an empty file locked with flock, which the system lets go of when the
// process ends however it ends, and whose name the run removes when it is done.
#include "platform/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <string>

#include "platform_internal.h"

namespace quil::platform {
namespace {

// The holder of a lock removes its file when done, so the file just locked may no longer be the
// one under the name (see take_lock); a run that meets that so many times in a row gives up.
constexpr int kLockAttempts = 10;

struct HeldLock {
  int fd = -1;  // -1 while the place is free
  std::string path;
  CleanupToken cleanup = kNoCleanup;
  dev_t device = 0;  // the file that was locked, to tell whether the name still refers to it
  ino_t inode = 0;
};
std::array<HeldLock, 4> held_locks;

bool same_entry(const std::string& path, dev_t device, ino_t inode) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// The file under `path`, made when missing and never opened through a link; -1 on failure.
int open_lock_file(const std::string& path) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
  // Someone else's lock file, left by a killed run, can still be locked through a read-only open.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) last_error_number = errno;
  return fd;
}

// Locks the open lock file without waiting, and gives its identity in `st`; false (the file
// closed) when it is no empty regular file or another process holds it. A lock file is always
// empty: a file with content under the name is someone's own, which the lock would remove at its
// end.
bool lock_file(int fd, struct stat& st) {
  int error = 0;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
    error = EEXIST;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  }
  if (error == 0) return true;
  last_error_number = error;
  ::close(fd);
  return false;
}

// Keeps the locked file in `place`, its name registered for clean-up; kNoLock (the file closed)
// when no more names can be registered. With the signals held.
Lock hold(HeldLock& place, int fd, const std::string& path, const struct stat& st) {
  const CleanupToken token = arm_cleanup(path.c_str());
  if (token == kNoCleanup) {
    ::close(fd);
    last_error_number = ENOMEM;
    return kNoLock;
  }
  place = HeldLock{fd, path, token, st.st_dev, st.st_ino};
  return static_cast<Lock>(&place - held_locks.data());
}

}  // namespace

Lock take_lock(const char* name) {
  const std::string path = with_slashes(name);
  const auto free =
      std::find_if(held_locks.begin(), held_locks.end(), [](const HeldLock& place) { return place.fd < 0; });
  if (free == held_locks.end()) {
    last_error_number = ENOLCK;
    return kNoLock;
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = open_lock_file(path);
    struct stat st;
    if (fd < 0 || !lock_file(fd, st)) return kNoLock;
    SignalsHeld held;
    // The run that held the lock before removes its file when done; a file locked after that
    // guards nothing, and the lock is taken again on the file now under the name.
    if (same_entry(path, st.st_dev, st.st_ino)) return hold(*free, fd, path, st);
    ::close(fd);
  }
  last_error_number = EAGAIN;
  return kNoLock;
}

void release_lock(Lock lock) {
  if (lock < 0 || lock >= static_cast<Lock>(held_locks.size())) return;
  HeldLock& held_lock = held_locks[static_cast<std::size_t>(lock)];
  if (held_lock.fd < 0) return;
  SignalsHeld held;
  // Removed while still locked: a run that opened the file meanwhile and locks it after this finds
  // the name gone, and starts again with a file of its own.
  if (same_entry(held_lock.path, held_lock.device, held_lock.inode)) ::unlink(held_lock.path.c_str());
  disarm_cleanup(held_lock.cleanup);
  ::close(held_lock.fd);
  held_lock = HeldLock{};
}

}  // namespace quil::platform
