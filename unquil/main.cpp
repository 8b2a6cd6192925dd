#include "platform/platform.h"
#include "unquil/unquil.h"

int main(int argc, char** argv) { quil::platform::exit_process(quil::unquil::unquil_main(argc, argv)); }
