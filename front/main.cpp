#include "front/front.h"
#include "platform/platform.h"

int main(int argc, char** argv) { quil::platform::exit_process(quil::quil_main(argc, argv)); }
