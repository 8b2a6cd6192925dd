/*
 * Turns the argument array into a CommandLine, and holds the help and version texts. One reader
 * object walks the arguments from left to right and gathers inputs and options as it goes. Rules
 * that span several switches are tested after the walk, since switches may come in any order.
 * Problems don't end the walk: the first is kept, and a later request for help or the version
 * still replaces it. Nothing is printed or opened here; the caller acts on the returned action.
 */
#include "command_line.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "platform/platform.h"

#ifndef QUIL_VERSION
// Has to be a string literal, because kVersionText joins it to its neighbours at compile time.
#define QUIL_VERSION "3.0"
#endif

namespace quil::unquil {

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what lets other files link to this one.
const char kHelpText[] =
    "Restores the file that quil encoded as text volumes. Name one volume (the others of its run\n"
    "are found beside it) or a file that holds volumes, such as a saved mail; - reads them from\n"
    "standard input. Every volume is checked before anything is written.\n"
    "\n"
    "  /t          test: check everything, write nothing\n"
    "  /k          keep: write what survives of a damaged run, each byte lost a zero byte (or the\n"
    "              file ends where nothing more could be restored), and list what is lost in\n"
    "              <name>.damage beside it; with /t only list it\n"
    "  /y          replace an existing output file\n"
    "  /o<dir>     write into <dir>, which must exist; /o <dir> when its name holds a /\n"
    "  /f<name>    write the file as <name> instead of the name in the header (/f <name> too)\n"
    "  /f-         write the file to standard output, and every message to standard error\n"
    "  /r          raw volumes, made with quil /r; then give /n, /p, /l as they were given to quil\n"
    "  --          every argument after it is a volume, also when it begins with / or -\n"
    "  -h, --help, /?   this text\n"
    "  --version   the version\n"
    "\n"
    "Switch letters may be given in either case. An argument that begins with / and holds another\n"
    "/ is a file name (an absolute path), not a switch.\n"
    "\n"
    "Exit status: 0 restored (or /t found no problem), 1 nothing to do or the password dialogue\n"
    "was aborted, 2 an input cannot be read, 3 the output cannot be written, 4 damaged or\n"
    "incomplete volumes, 5 written with damage (/k), 100 password too short, 112 wrong command line.\n";
const char kVersionText[] = "unquil " QUIL_VERSION "\n";

namespace {

// Reads the arguments one by one into a CommandLine; the first thing wrong is the one reported.
class CommandLineReader {
 public:
  CommandLineReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  void read_arguments() {
    // The index returned is that of the last argument used, so ++i steps over a value that /O or
    // /F took from the following argument.
    for (int i = 1; i < argc_; ++i) i = read_argument(i);
  }
  void check_combinations();
  // Moves the line out, so it must be the last call on the reader.
  CommandLine result() { return std::move(line_); }

 private:
  // Each gives the index of the last argument it took.
  int read_argument(int i);
  int read_switch(int i, const std::string& argument);
  int read_value(int i, const std::string& argument, char letter);
  void take_flag(char letter);
  void take_standard_input();

  // Records a problem only while the action is still restore. That keeps the first message, and
  // keeps help or version from being overridden by a problem found later.
  void wrong(std::string what) {
    if (line_.action != CommandLine::Action::restore) return;
    line_.action = CommandLine::Action::wrong;
    line_.wrong = std::move(what);
  }

  const int argc_;
  char** const argv_;
  CommandLine line_;
  // Refers into line_, so line_ must stay declared before it.
  Options& options_ = line_.options;
  std::set<char> seen_;  // switch letters given so far
  bool names_only_ = false;
};

int CommandLineReader::read_argument(int i) {
  const std::string argument = argv_[i];
  if (argument == "-") {
    // Tested before names_only_, so "-" means standard input even after "--".
    take_standard_input();
  } else if (names_only_) {
    options_.inputs.push_back({argument, false});
  } else if (argument == "--") {
    names_only_ = true;
  } else if (argument == "-h" || argument == "--help" || argument == "/?") {
    line_.action = CommandLine::Action::help;
  } else if (argument == "--version") {
    // Help wins over version in whichever order the two are given.
    if (line_.action != CommandLine::Action::help) line_.action = CommandLine::Action::version;
  } else if (argument[0] == '-') {
    wrong(argument);
  } else if (argument[0] != '/' || argument.find('/', 1) != std::string::npos) {
    // An empty argument also lands here as a name, since its first character reads as '\0'.
    options_.inputs.push_back({argument, false});
  } else {
    return read_switch(i, argument);
  }
  return i;
}

void CommandLineReader::take_standard_input() {
  if (std::any_of(options_.inputs.begin(), options_.inputs.end(),
                  [](const Input& in) { return in.standard_input; })) {
    wrong("- (standard input named twice)");
  }
  options_.inputs.push_back({"", true});
}

int CommandLineReader::read_switch(int i, const std::string& argument) {
  // A lone "/" gives '\0', which no case matches, so it is reported as wrong.
  const char letter = argument.size() > 1 ? platform::upper_ascii(argument[1]) : '\0';
  // Letters are compared in upper case, so "/t /T" counts as a repeat.
  if (!seen_.insert(letter).second) {
    wrong(argument);
    return i;
  }
  switch (letter) {
    case 'T':
    case 'K':
    case 'Y':
    case 'R':
    case 'N':
    case 'P':
    case 'L':
      if (argument.size() == 2) {
        take_flag(letter);
      } else {
        wrong(argument);
      }
      return i;
    case 'O':
    case 'F': return read_value(i, argument, letter);
    default: wrong(argument); return i;
  }
}

void CommandLineReader::take_flag(char letter) {
  switch (letter) {
    case 'T': options_.test = true; break;
    case 'K': options_.keep = true; break;
    case 'Y': options_.replace = true; break;
    case 'R': options_.raw = true; break;
    case 'N': options_.numbered = true; break;
    case 'P': options_.crypt = true; break;
    case 'L': options_.pack = true; break;
    default: break;
  }
}

// /O and /F: the value in the same argument, or else the next one.
int CommandLineReader::read_value(int i, const std::string& argument, char letter) {
  // "/fout.txt" gives "out.txt" and leaves i alone; "/f out.txt" finds nothing here, takes the
  // next argument and returns i + 1.
  std::string value = argument.substr(2);
  if (value.empty()) {
    if (i + 1 == argc_) {
      wrong(argument + (letter == 'O' ? " (a directory must follow)" : " (a name must follow)"));
      return i;
    }
    // Taken whatever it looks like: "/o /t" names a directory "/t" and sets no test switch.
    value = argv_[++i];
    if (value.empty()) {
      wrong(argument + " \"\"");
      return i;
    }
  }
  if (letter == 'O') {
    // "-" has no special meaning for /O; it is a directory name like others.
    options_.directory = value;
  } else if (value == "-") {
    options_.to_standard_output = true;
  } else {
    options_.name = value;
  }
  return i;
}

void CommandLineReader::check_combinations() {
  // With headers the volumes say how they were made; only raw volumes need telling.
  if (!options_.raw && (options_.numbered || options_.crypt || options_.pack)) {
    wrong(options_.numbered ? "/N without /R" : options_.crypt ? "/P without /R" : "/L without /R");
  }
  if (options_.to_standard_output && options_.directory) wrong("/O with /F-");
  // Comes last, so "unquil /n" reports "/N without /R" rather than this.
  if (options_.inputs.empty()) wrong("no volume named");
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLineReader reader(argc, argv);
  reader.read_arguments();
  reader.check_combinations();
  return reader.result();
}

}  // namespace quil::unquil
