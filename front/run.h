// quil the program: the run over files, the console and the keyboard.
#pragma once

#include <cstdint>

#include "codec/codec_state.h"
#include "front/status.h"
#include "volume/console_text.h"

namespace quil {

// The whole run; returns the 16-bit result whose low 8 bits are the exit status.
std::int16_t quil_main(int argc, char** argv);

// The password dialogue of /P on the keyboard: ok with the password set in `codec`, or the
// status after the dialogue's outcome has been printed.
Status ask_password(CodecState& codec, ConsoleText& console);

}  // namespace quil
