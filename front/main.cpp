#include "platform/platform.h"
#include "run.h"

int main(int argc, char** argv) { quil::platform::exit_process(quil::quil_main(argc, argv)); }
