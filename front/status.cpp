/*
 * Prints a status's fixed text, then the name unless it is empty.
 */
#include "front/status.h"

namespace quil {

void report(Status status, ConsoleText& console, std::string_view name) {
  console.text(status_text(status).text);
  if (!name.empty()) console.name(name);
}

}  // namespace quil
