// The one layer through which the rest of quil reaches the operating system. Each component has a
// header of its own beside this one, which includes them all:
//   process.h        how the process ends, and the files that must not outlive it
//   console.h        the programs' texts on standard output or standard error
//   keyboard.h       keys for the password dialogue, the cursor, a fast-changing timer bit
//   progress.h       how far long work has got, on a line of its own on a terminal
//   files.h          files by small handles, buffered, every write error reported
//   names.h          names as the programs spell them: either slash, case ignored; directories
//   unnamed_files.h  files that take their name only when complete, alone or as a set
//   locks.h          a lock between runs that a killed run never leaves held
//   memory.h         memory that lives until the process ends
#pragma once

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/locks.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/progress.h"
#include "platform/unnamed_files.h"
