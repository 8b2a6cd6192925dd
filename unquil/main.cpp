/*
 * Runs the restore tool and exits with the status its outcome maps to.
 */
#include "platform/platform.h"
#include "unquil/unquil.h"

int main(int argc, char** argv) {
  quil::platform::exit_process(quil::unquil::exit_status(quil::unquil::unquil_main(argc, argv)));
}
