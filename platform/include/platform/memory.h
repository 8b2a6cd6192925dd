// Memory that lives until the process ends, such as the packer's dictionary, which the programs
// take once and never give back.
#pragma once

#include <cstddef>

namespace quil::platform {

// One block of `bytes`; nullptr when it cannot be had.
void* obtain_block(std::size_t bytes);

}  // namespace quil::platform
