// Memory that lives until the process ends.
#include "platform/memory.h"

#include <new>

namespace quil::platform {

void* obtain_block(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

}  // namespace quil::platform
