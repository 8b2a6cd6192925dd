// unquil's command line: the volumes to read and the switches that say how.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quil::unquil {

inline constexpr char kUsageText[] =
    "Usage: unquil <volume|-> [more volumes] [/t] [/k] [/y] [/o<dir>] [/f<name>|/f-] [/r [/n] [/p] [/l]]\n";
inline constexpr char kMoreHelpText[] = "Try 'unquil --help' for more.\n";
extern const char kHelpText[];
extern const char kVersionText[];

struct Input {
  std::string name;  // as given; empty for standard input
  bool standard_input = false;
};

struct Options {
  std::vector<Input> inputs;
  bool test = false;      // /T: check everything, write nothing
  bool keep = false;      // /K: write what survives of a damaged run, and the damage map
  bool replace = false;   // /Y: an existing output file may be replaced
  bool raw = false;       // /R: volumes without header and trailer lines
  bool numbered = false;  // /N, /P, /L: how raw volumes were made
  bool crypt = false;
  bool pack = false;
  std::optional<std::string> directory;  // /O<dir>
  std::optional<std::string> name;       // /F<name>
  bool to_standard_output = false;       // /F-
};

struct CommandLine {
  enum class Action { restore, help, version, wrong };
  Action action = Action::restore;
  Options options;
  std::string wrong;  // what is wrong, for Action::wrong
};

// Switches are whole arguments: "/" and one letter in either case, and /O and /F with their value
// in the same argument or the next. An argument that begins with "/" and holds another "/" is a
// path, so that no absolute path is ever taken for a switch; "--" makes every later argument a
// name, and "-" stands for standard input.
CommandLine parse_command_line(int argc, char** argv);

}  // namespace quil::unquil
