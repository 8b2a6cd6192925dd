#include "platform/platform.h"

int main() {
  quil::platform::console_write("Usage: unquil <volume> [more volumes] [/switches]\n");
  quil::platform::exit_process(1);
}
