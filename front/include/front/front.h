// The command front end: the run as a whole with its exit statuses, the command line and its
// switches. Everything prints through the platform console; ending the run at once goes through
// platform::exit_process.
#pragma once

#include <array>
#include <cstdint>

#include "codec/codec.h"
#include "volume/switch_set.h"

namespace quil {

// The source's name as typed, drive and directory included: 99 characters kept, 64 accepted.
using SourcePath = std::array<char, 100>;
inline constexpr std::size_t kMaxSourcePath = 64;

// The whole run; returns the 16-bit result whose low 8 bits are the exit status.
std::int16_t quil_main(int argc, char** argv);

// Recognises the switches and the file name of an upper-cased argument list (argc 3 to 7).
// Returns 0 to go on, or -20 after "Incorrect switch or splitting ratio: /S" and the /S text;
// ends the run with status 112 on a wrong command line.
std::int16_t parse_command_line(int argc, char** argv, SwitchSet& switches, CodecState& codec,
                                SourcePath& source_path);
[[noreturn]] void report_bad_command_line(int argc, char** argv);

// An argument that begins with "/" is a switch, unless it holds a further "/": then it is an
// absolute path. No switch holds a "/".
bool is_switch(const char* argument);

// The password dialogue of /P: on success the password is set in `codec` and the result is 0;
// otherwise the dialogue's message has been printed and the result is the exit status.
std::int16_t ask_password(CodecState& codec);

// Upper-cases a to z in place; every other byte stays.
void upper_case(char* text);

}  // namespace quil
