// How unquil ends: its exit statuses, each with the texts that end a run with it. The restore
// session gives the statuses it decides (damage, a sink that failed); the tool adds the ones that
// come from its files, its command line and the password dialogue.
#pragma once

namespace quil::unquil {

enum class Status : unsigned char {
  restored = 0,             // every run restored, or /T found no problem; --help, --version
  nothing_to_do = 1,        // no argument (the usage line), or the password dialogue given up
  cannot_open = 2,          // an input cannot be opened or read
  cannot_write = 3,         // the output cannot be made, named or written, or exists already
  damaged = 4,              // damaged or incomplete volumes: every problem is listed
  written_with_damage = 5,  // /K: problems found, and the file written with what survived
  password_too_short = 100,
  wrong_command_line = 112,
};

constexpr int exit_status(Status status) { return static_cast<int>(status); }

// Status::restored
inline constexpr char kTargetText[] = "Target file: ";
inline constexpr char kDoneText[] = "\nDone!\n";
inline constexpr char kTestedText[] = "\nAll checks passed; nothing written.\n";

// Status::nothing_to_do
inline constexpr char kAbortedText[] = "Aborted!\n";
inline constexpr char kNoTerminalText[] = "No terminal to ask for the password on.\n";

// Status::cannot_open
inline constexpr char kCannotOpenText[] = "Unable to open: ";
inline constexpr char kCannotReadText[] = "Unable to read: ";

// Status::cannot_write
inline constexpr char kNoDirectoryText[] = "Output directory not found: ";
inline constexpr char kBadNameText[] = "No usable file name in ";
inline constexpr char kExistsText[] = "Target file exists: ";
inline constexpr char kCannotCreateText[] = "Unable to create target file: ";
inline constexpr char kCannotWriteText[] = "Unable to write target file: ";
inline constexpr char kCannotSpoolText[] = "Unable to create a temporary file in ";

// Status::damaged: the problems, then problems_found_text (texts.h).

// Status::written_with_damage: the problems, then kept_text (texts.h) with the damage map.
inline constexpr char kDamageMapText[] = "Damage map: ";

// Status::password_too_short
inline constexpr char kTooShortText[] = "Password too short!\n";

// Status::wrong_command_line, followed by the usage line
inline constexpr char kWrongLineText[] = "Wrong command line parameter: ";

}  // namespace quil::unquil
