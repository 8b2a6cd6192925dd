// Every way a run of quil ends, with the result the main routine returns (its low 8 bits are the
// exit status) and the text printed just before. Only the programs' main turns a status into an
// exit; everything below it hands statuses back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volume/console_text.h"

namespace quil {

enum class Status {
  ok,                    // nothing has failed: the run goes on
  done,                  // every volume written
  no_file_name,          // no argument
  passwords_mismatch,    // the second password entry differs from the first
  aborted,               // Esc at a password prompt, or the keys ran out
  cannot_open,           // the source cannot be opened for reading; its name follows
  cannot_read_source,    // a read of the source failed or came up short, or it changed its length
  source_too_large,      // the input to encode is 4 GiB or longer
  cannot_create_target,  // a volume cannot be made or take its name; the volume's name follows
  cannot_write_target,   // a volume could not be written completely; the volume's name follows
  no_memory,             // no memory for the LZW dictionary
  password_too_short,    // the first password entry has fewer than 4 characters
  too_many_volumes,      // the plan needs more than 1000 volumes
  wrong_command_line,    // a bad or repeated switch, or not exactly one file name; the arguments follow
  cannot_create_temp,    // no temporary file for the packed bytes or a read-through copy
  cannot_write_temp,     // that temporary could not be written completely
  bad_split,             // the /S text is no usable line count; the text follows
  too_many_parameters,   // more than six arguments
  same_name,             // a volume would take the source's name
  name_too_long,         // the file name has more than 64 characters; the name follows
};

struct StatusText {
  Status status;
  std::int16_t result;  // what the main routine returns; the exit status is its low 8 bits
  std::string_view text;
};

inline constexpr std::array kStatusTexts = {
    StatusText{Status::ok, 0, ""},
    StatusText{Status::done, 0, "\n\nDone!\n"},
    StatusText{Status::no_file_name, 1, "Filename?"},
    StatusText{Status::passwords_mismatch, 1, "\n\nPasswords mismatch!"},
    StatusText{Status::aborted, 1, "\n\nAborted!"},
    StatusText{Status::cannot_open, 2, "Unable to open: "},
    StatusText{Status::cannot_read_source, 2, "\n\nUnable to read source file: "},
    StatusText{Status::source_too_large, 2, "\n\nSource file too large!"},
    StatusText{Status::cannot_create_target, 3, "\n\nUnable to create target file: "},
    StatusText{Status::cannot_write_target, 3, "\n\nUnable to write target file: "},
    StatusText{Status::no_memory, 8, "\n\nNot enough memory!"},
    StatusText{Status::password_too_short, 100, "\n\nPassword too short!\n"},
    StatusText{Status::too_many_volumes, 111, "\n\nFatal error: max volume number exceeded!"},
    StatusText{Status::wrong_command_line, 112, "\nWrong command line parameter! \n\nDump:"},
    StatusText{Status::cannot_create_temp, 200, "\n\nUnable to create temp file!"},
    StatusText{Status::cannot_write_temp, 200, "\n\nUnable to write temp file!"},
    StatusText{Status::bad_split, -20, "Incorrect switch or splitting ratio: /S"},
    StatusText{Status::too_many_parameters, -16, "Too many parameters at the command prompt!"},
    StatusText{Status::same_name, -3, "\n\nFatal error: source and target must NOT be the same!\n"},
    StatusText{Status::name_too_long, -2, "Filename too long!\n\nDump: "},
};

constexpr const StatusText& status_text(Status status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}
static_assert(
    [] {
      for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
        if (kStatusTexts[i].status != static_cast<Status>(i)) return false;
      }
      return true;
    }(),
    "kStatusTexts lists the statuses in their order");

constexpr std::int16_t result_of(Status status) { return status_text(status).result; }

// Prints the status's text, then `name` (the name or text that belongs to the message) as typed.
void report(Status status, ConsoleText& console, std::string_view name = {});

}  // namespace quil
