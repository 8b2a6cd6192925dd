// The run's texts on the platform's console.
#pragma once

#include "volume/console_text.h"

namespace quil {

class PlatformConsole : public ConsoleText {
 public:
  void text(std::string_view text) override;
  void name(std::string_view name) override;
};

}  // namespace quil
