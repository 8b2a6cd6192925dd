// The choice of helper threads for file I/O, from the CPUs the process may run on.
#include <sched.h>

#include "platform_internal.h"

namespace quil::platform {
namespace {

struct Choice {
  bool write_behind;
  bool read_ahead;
};

Choice choose() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  // Measured with both programs: on two CPUs the write-behind pays and a read-ahead as well only
  // adds handovers (the kernel's copying of a read is the shorter part); from three on both pay.
  return {count >= 2, count >= 3};
}

const Choice& choice() {
  static const Choice made = choose();
  return made;
}

}  // namespace

bool write_behind_wanted() { return choice().write_behind; }
bool read_ahead_wanted() { return choice().read_ahead; }

}  // namespace quil::platform
