// A lock between runs: two runs that would write the same files never interleave, and a killed
// run never blocks a later one.
#pragma once

namespace quil::platform {

using Lock = int;
inline constexpr Lock kNoLock = -1;

// Takes the lock `name` without waiting: a file of that name, made when missing, that one
// process at a time holds locked. The system lets go of the lock when the process ends, however
// it ends; release_lock and the clean-up of process.h also remove the file, so a run that ends
// leaves nothing behind. kNoLock when another process holds it, or the file cannot be made,
// opened or locked, or what stands under the name is no empty regular file (a link, a directory,
// someone's file), which is left as it is.
Lock take_lock(const char* name);
void release_lock(Lock lock);

}  // namespace quil::platform
