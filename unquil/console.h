// What the tool prints, and the system's reason for a failure it reports.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quil::unquil {

inline void say(std::string_view text) { platform::console_write(text); }

// The system's reason for the last failure, as " (reason)", or nothing.
inline std::string reason() {
  const std::string text = platform::last_error_text();
  return text.empty() ? std::string() : " (" + text + ")";
}

}  // namespace quil::unquil
