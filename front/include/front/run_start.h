// The run up to the opening of the source: the banner, the command line and, with /P, the
// password, then the check of the name's length. The program asks for the password on the
// keyboard, a browser page takes what was typed in its fields: the steps and their order are the
// same either way.
#pragma once

#include <functional>

#include "codec/codec_state.h"
#include "front/command_line.h"
#include "front/status.h"
#include "volume/console_text.h"
#include "volume/switch_set.h"

namespace quil {

// What the run knows once it may open the source.
struct RunStart {
  SwitchSet switches;
  CodecState codec;
  SourcePath source_path{};  // upper-cased: the name the run shows and writes
  int source_argument = 1;   // the argument that names the source, as typed
};

// The password dialogue of /P: ok with the password set in `codec`, or the status after the
// dialogue's outcome has been printed.
using AskPassword = std::function<Status(CodecState& codec, ConsoleText& console)>;

// Every argument, the program's path included, as the run shows and writes it: a to z as A to Z,
// in place.
void upper_case_arguments(int argc, char** argv);

// Prints the banner, upper-cases `argv` in place, reads the command line into `start` and, with
// /P, asks for the password; then checks the name's length. Gives ok, or the status of the step
// that failed after its text.
Status start_run(int argc, char** argv, RunStart& start, const AskPassword& ask_password,
                 ConsoleText& console);

}  // namespace quil
