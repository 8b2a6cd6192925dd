// The command line: one file name and up to five switches, each at most once, in any order.
#include "front/command_line.h"

#include <cstring>

#include "volume/plan.h"

namespace quil {
namespace {

constexpr const char* kBanner[] = {
    "",
    "         | based on algorithm by Mirvano.\n",
    "         | Usage: quil <infile> [/switches]\n\n",
    "Valid switches are: \n",
    "                    /l           LZW pack before encode\n",
    "                    /s<nnn>[k]   Split by nnn strings/Kbytes per volume\n",
    "                    /p           Crypt with password before encode\n",
    "                    /r           Don't write any markers (raw encoding)\n",
    "                    /n           Use numbering of any string of encoding\n\n",
};

constexpr char kSourceFileText[] = "Source file: ";

void copy_limited(char* destination, const char* source, std::size_t limit) {
  std::strncpy(destination, source, limit);
  destination[limit] = '\0';
}

// Sets a switch that may be given once; false when it was given before.
template <typename Flag>
bool set_once(Flag& flag) {
  if (flag == 1) return false;
  flag = 1;
  return true;
}

// One switch argument ("/" and at least its letter's place); false for a wrong one.
bool take_switch(const char* argument, SwitchSet& switches, CodecState& codec) {
  switch (argument[1]) {
    case 'S':
      if (!set_once(switches.split_on)) return false;
      copy_limited(switches.split_text.data(), argument + 2, switches.split_text.size() - 1);
      return true;
    case 'P': return set_once(codec.crypt_on);
    case 'R': return set_once(switches.raw_on);
    case 'L': return set_once(switches.pack_on);
    case 'N': return set_once(codec.numbering_on);
    default: return false;
  }
}

}  // namespace

void print_banner(ConsoleText& console) {
  for (const char* text : kBanner) console.text(text);
}

bool is_switch(const char* argument) {
  return argument[0] == '/' && std::strchr(argument + 1, '/') == nullptr;
}

Status report_bad_command_line(int argc, char** argv, ConsoleText& console) {
  report(Status::wrong_command_line, console);
  for (int i = 0; i < argc; ++i) {
    console.text(" ");
    console.name(argv[i]);
  }
  return Status::wrong_command_line;
}

Status parse_command_line(int argc, char** argv, SwitchSet& switches, CodecState& codec,
                          SourcePath& source_path, ConsoleText& console) {
  // A wrong switch ends the reading at once: the arguments after it are not looked at.
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!is_switch(argument)) {
      copy_limited(source_path.data(), argument, source_path.size() - 1);
      continue;
    }
    ++switches.switch_count;
    if (!take_switch(argument, switches, codec)) return report_bad_command_line(argc, argv, console);
  }
  if (switches.switch_count != argc - 2) return report_bad_command_line(argc, argv, console);

  // Only digits with an optional K are a line count: anything else (a sign, a fraction, other
  // characters) and a count whose bytes per volume do not fit in 32 bits are refused as 0 is,
  // rather than read as some other number than the one typed.
  if (switches.split_on == 1 && split_lines(switches.split_text.data()) == 0) {
    report(Status::bad_split, console, switches.split_text.data());
    return Status::bad_split;
  }
  return Status::ok;
}

Status read_command_line(int argc, char** argv, SwitchSet& switches, CodecState& codec,
                         SourcePath& source_path, int& source_argument, ConsoleText& console) {
  if (argc == 1) {
    report(Status::no_file_name, console);
    return Status::no_file_name;
  }
  if (argc > kMaxArguments) {
    report(Status::too_many_parameters, console);
    return Status::too_many_parameters;
  }
  source_argument = 1;
  // A single argument is the file name, whatever it looks like.
  if (argc == 2) {
    copy_limited(source_path.data(), argv[1], source_path.size() - 1);
    return Status::ok;
  }
  const Status status = parse_command_line(argc, argv, switches, codec, source_path, console);
  if (status != Status::ok) return status;
  while (is_switch(argv[source_argument])) ++source_argument;
  return Status::ok;
}

Status check_source_path(const SourcePath& source_path, ConsoleText& console) {
  if (std::strlen(source_path.data()) <= kMaxSourcePath) return Status::ok;
  report(Status::name_too_long, console, source_path.data());
  return Status::name_too_long;
}

void print_source_file(const SourcePath& source_path, ConsoleText& console) {
  console.text(kSourceFileText);
  console.name(source_path.data());
}

}  // namespace quil
