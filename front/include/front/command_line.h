// quil's command line: the banner, the argument count, the switches and the one file name, and
// the name's length. Nothing here does I/O: texts go to a ConsoleText, failures come back as
// statuses.
#pragma once

#include <array>
#include <cstddef>

#include "codec/codec_state.h"
#include "front/status.h"
#include "volume/console_text.h"
#include "volume/switch_set.h"

namespace quil {

// The source's name as typed, drive and directory included: 99 characters kept, 64 accepted.
using SourcePath = std::array<char, 100>;
inline constexpr std::size_t kMaxSourcePath = 64;
// The program's path and at most six words.
inline constexpr int kMaxArguments = 7;

// The banner and the list of switches, which every run prints first.
void print_banner(ConsoleText& console);

// An argument that begins with "/" is a switch, unless it holds a further "/": then it is an
// absolute path. No switch holds a "/".
bool is_switch(const char* argument);

// Everything the run makes of its arguments before the password: the argument count (1: "no file
// name", more than 7: "too many"), then, from `argv` upper-cased (a to z made A to Z, as the run
// does it in place before calling this), the switches into `switches` and `codec` and the file
// name into `source_path`. `source_argument` receives the index of the argument that names the
// source. Gives ok, or the status after its text has been printed.
Status read_command_line(int argc, char** argv, SwitchSet& switches, CodecState& codec,
                         SourcePath& source_path, int& source_argument, ConsoleText& console);

// Recognises the switches and the file name of an upper-cased argument list (argc 3 to 7). Gives
// ok, bad_split after "Incorrect switch or splitting ratio: /S" and the /S text, or
// wrong_command_line after report_bad_command_line.
Status parse_command_line(int argc, char** argv, SwitchSet& switches, CodecState& codec,
                          SourcePath& source_path, ConsoleText& console);
// Prints the report of a wrong command line with every argument, and gives wrong_command_line.
Status report_bad_command_line(int argc, char** argv, ConsoleText& console);

// The file name's length, checked once the password has been asked for: ok, or name_too_long
// after its text and the name.
Status check_source_path(const SourcePath& source_path, ConsoleText& console);

// "Source file: " and the name, once the source has been opened.
void print_source_file(const SourcePath& source_path, ConsoleText& console);

}  // namespace quil
