/*
 * Passes the run's texts and names straight on to the platform's console.
 */
#include "adapters/console.h"

#include "platform/platform.h"

namespace quil {

void PlatformConsole::text(std::string_view text) { platform::console_write(text); }

void PlatformConsole::name(std::string_view name) { platform::console_write_name(name); }

}  // namespace quil
