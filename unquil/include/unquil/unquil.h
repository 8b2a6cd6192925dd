// The restore tool as a whole: its command line, the two passes over the volume files, the
// password, the output and its exit status. Only main exits, with the status this gives.
#pragma once

#include "restore/status.h"

namespace quil::unquil {

Status unquil_main(int argc, char** argv);

}  // namespace quil::unquil
