// The names of the files a run makes for itself in the current directory.
#pragma once

namespace quil {

// Every such name begins so: the volumes until the run is complete (".quil-NAME.000-XXXXXXXX.tmp"),
// the lock of a volume base name (".quil-NAME.lock"), and temporaries where the file system has
// no unnamed files.
inline constexpr char kOwnFilePrefix[] = ".quil-";

}  // namespace quil
