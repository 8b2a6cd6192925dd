/*
 * Takes a run from its command line to its written volumes and returns its result code. quil_main
 * keeps a copy of the arguments as typed, upper-cases argv in place and lets parse_command_line
 * fill the switches, codec state and path that the later steps share. It then asks for a password
 * if wanted, opens the source, swaps one of unknown length for a temporary copy, packs on request,
 * and plans the volumes from the resulting length. Upper-casing has to precede parsing, which
 * matches capital letters only. A wrong switch leaves through exit_process, while other failures
 * found here return a nonzero code.
 */
#include "front/front.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lzw/lzw.h"
#include "platform/platform.h"
#include "volume/volume.h"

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

constexpr char kFilenameText[] = "Filename?";
constexpr char kTooManyText[] = "Too many parameters at the command prompt!";
constexpr char kWrongLineText[] = "\nWrong command line parameter! \n";
constexpr char kDumpText[] = "\nDump:";
// Ends in /S so that the split text printed after it completes the switch, as in /S12X.
constexpr char kBadSplitText[] = "Incorrect switch or splitting ratio: /S";
constexpr char kTooLongText[] = "Filename too long!\n\n";
constexpr char kTooLongDumpText[] = "Dump: ";
constexpr char kCannotOpenText[] = "Unable to open: ";
constexpr char kSourceFileText[] = "Source file: ";
constexpr char kCannotReadText[] = "\n\nUnable to read source file: ";
constexpr char kTooLargeText[] = "\n\nSource file too large!";
constexpr char kCannotCreateTempText[] = "\n\nUnable to create temp file!";
constexpr char kCannotWriteTempText[] = "\n\nUnable to write temp file!";

constexpr int kWrongLineStatus = 112;
constexpr int kTempFileStatus = 200;
// The program's name, one file name and the five switches.
constexpr int kMaxArguments = 7;

// The destination needs limit + 1 bytes: strncpy writes no terminator when the source has limit
// characters or more, so one is set at the end. Longer text is cut without notice.
void copy_limited(char* destination, const char* source, std::size_t limit) {
  std::strncpy(destination, source, limit);
  destination[limit] = '\0';
}

// A source whose length the system does not know before it is read (files of /proc and /sys)
// is read to its end into a temporary of the run's own, which stands in for it from then on with
// its real length. Gives 0, or the run's result after printing why it cannot go on.
std::int16_t read_through(platform::Handle& kept_input, const char* source_path) {
  // Static, so 64 KiB stay off the stack; calls share the buffer and must not overlap.
  static std::uint8_t buffer[1 << 16];
  std::ptrdiff_t got = platform::read_file(kept_input, buffer, sizeof buffer);
  const std::optional<std::uint64_t> reported = platform::file_length(kept_input);
  // Nothing read and nothing reported: an empty file, read no further than its start.
  if (got == 0 && reported == 0u) return 0;
  // A negative first read creates no copy, skips the loop and ends in the read error below.
  platform::Handle copy = platform::kInvalidHandle;
  if (got >= 0) copy = platform::create_unnamed_file("", kOwnFilePrefix);
  if (got >= 0 && copy == platform::kInvalidHandle) {
    platform::close_file(kept_input);
    platform::console_write(kCannotCreateTempText);
    return kTempFileStatus;
  }
  bool written = true;
  // If reads fill the buffer, a source of 150000 bytes is copied in pieces of 65536, 65536 and
  // 18928, and the next read gives 0. After a failed write one more read takes place before the
  // loop ends.
  while (got > 0 && written) {
    written = platform::write_file(copy, buffer, static_cast<std::size_t>(got));
    got = platform::read_file(kept_input, buffer, sizeof buffer);
  }
  platform::close_file(kept_input);
  // The caller's handle now stands for the copy, since the source is closed.
  kept_input = copy;
  // Tested before the write result, so when both went wrong the read error is the one reported.
  if (got < 0) {
    platform::close_file(copy);
    platform::console_write(kCannotReadText);
    platform::console_write_name(source_path);
    return 2;
  }
  // Writing left the position at the copy's end; later reads have to start at its first byte.
  if (!written || !platform::seek_file(copy, 0)) {
    platform::close_file(copy);
    platform::console_write(kCannotWriteTempText);
    return kTempFileStatus;
  }
  return 0;
}

}  // namespace

// A second slash makes the argument a path: /L is a switch and /TMP/A is not, but /TMP counts as a
// switch, and a wrong one.
bool is_switch(const char* argument) {
  return argument[0] == '/' && std::strchr(argument + 1, '/') == nullptr;
}

// Works in place and changes the letters a to z only; other bytes, such as those of accented
// letters, stay as they are.
void upper_case(char* text) {
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

// Prints the whole line back, program name included, and ends the process with 112. The callers
// have no code for going on after it.
void report_bad_command_line(int argc, char** argv) {
  platform::console_write(kWrongLineText);
  platform::console_write(kDumpText);
  for (int i = 0; i < argc; ++i) {
    platform::console_write(" ");
    platform::console_write_name(argv[i]);
  }
  platform::exit_process(kWrongLineStatus);
}

// Expects upper-cased arguments, as a small letter would land in the default case. Returns 0 when
// the line is good and -20 for a bad split count.
std::int16_t parse_command_line(int argc, char** argv, SwitchSet& switches, CodecState& codec,
                                SourcePath& source_path) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!is_switch(argument)) {
      copy_limited(source_path.data(), argument, source_path.size() - 1);
      continue;
    }
    ++switches.switch_count;
    switch (argument[1]) {
      case 'S':
        if (switches.split_on == 1) report_bad_command_line(argc, argv);
        // Skips the slash and the letter, so /S100K leaves 100K.
        copy_limited(switches.split_text.data(), argument + 2, switches.split_text.size() - 1);
        switches.split_on = 1;
        break;
      case 'P':
        if (codec.crypt_on == 1) report_bad_command_line(argc, argv);
        codec.crypt_on = 1;
        break;
      case 'R':
        if (switches.raw_on == 1) report_bad_command_line(argc, argv);
        switches.raw_on = 1;
        break;
      case 'L':
        if (switches.pack_on == 1) report_bad_command_line(argc, argv);
        switches.pack_on = 1;
        break;
      case 'N':
        if (codec.numbering_on == 1) report_bad_command_line(argc, argv);
        codec.numbering_on = 1;
        break;
      default:
        report_bad_command_line(argc, argv);
    }
  }
  // All arguments but the program's name and one file name must be switches. With argc 4, FILE /L
  // /P gives 2 and passes, while A B /L gives 1 and is refused; so is a line with no file name.
  if (switches.switch_count != argc - 2) report_bad_command_line(argc, argv);

  // Only digits with an optional K are a line count: anything else (a sign, a fraction, other
  // characters) and a count whose bytes per volume do not fit in 32 bits are refused as 0 is,
  // rather than read as some other number than the one typed.
  if (switches.split_on == 1 && split_lines(switches.split_text.data()) == 0) {
    platform::console_write(kBadSplitText);
    platform::console_write_name(switches.split_text.data());
    return -20;
  }
  return 0;
}

std::int16_t quil_main(int argc, char** argv) {
  static SwitchSet switches;
  static CodecState codec;
  static SourcePath source_path{};

  platform::install_exit_guards();
  platform::console_clear_screen();
  for (const char* text : kBanner) platform::console_write(text);

  if (argc == 1) {
    platform::console_write(kFilenameText);
    return 1;
  }
  if (argc > kMaxArguments) {
    platform::console_write(kTooManyText);
    return -16;
  }
  // The name as typed is opened first; the upper-cased one is what the run shows and writes.
  std::vector<std::string> typed(argv, argv + argc);
  // Changes the caller's argv itself, so from here on the original spelling is found only in the
  // copy above.
  for (int i = 0; i < argc; ++i) upper_case(argv[i]);
  // Place of the file name in argv. After a good parse exactly one argument is no switch, so the
  // scan below stops inside argv: for /L FILE it stops at 2.
  int source_argument = 1;
  // A single argument is the file name even when it looks like a switch.
  if (argc == 2) {
    copy_limited(source_path.data(), argv[1], source_path.size() - 1);
  } else if (std::int16_t result = parse_command_line(argc, argv, switches, codec, source_path)) {
    return result;
  } else {
    while (is_switch(argv[source_argument])) ++source_argument;
  }
  SourcePath typed_path{};
  copy_limited(typed_path.data(), typed[static_cast<std::size_t>(source_argument)].c_str(),
               typed_path.size() - 1);

  // The password is asked for before the path is checked or opened, so a wrong name shows only
  // after the dialogue.
  if (codec.crypt_on == 1) {
    if (const std::int16_t status = ask_password(codec)) return status;
  }

  if (std::strlen(source_path.data()) > kMaxSourcePath) {
    platform::console_write(kTooLongText);
    platform::console_write(kTooLongDumpText);
    platform::console_write_name(source_path.data());
    return -2;
  }
  // Opened as typed, because a file system that tells case apart would not find the upper-cased
  // name.
  platform::Handle kept_input = platform::open_read(typed_path.data());
  if (kept_input == platform::kInvalidHandle) {
    platform::console_write(kCannotOpenText);
    platform::console_write_name(source_path.data());
    return 2;
  }
  platform::console_write(kSourceFileText);
  platform::console_write_name(source_path.data());

  // Has to come before packing and the length query, which need an input of real length.
  if (!platform::length_known_ahead(kept_input)) {
    if (std::int16_t result = read_through(kept_input, source_path.data())) return result;
  }
  if (switches.pack_on == 1) packing_pass(kept_input, switches, source_path.data());

  // The format's lengths are 32-bit: a longer input would wrap around and lose data.
  const std::optional<std::uint64_t> length = platform::file_length(kept_input);
  if (!length) {
    platform::close_file(kept_input);
    platform::console_write(kCannotReadText);
    platform::console_write_name(source_path.data());
    return 2;
  }
  // The largest length let through is 4294967295, so the cast below loses nothing.
  if (*length > 0xFFFFFFFFu) {
    platform::close_file(kept_input);
    platform::console_write(kTooLargeText);
    return 2;
  }

  const VolumePlan plan = plan_volumes(static_cast<std::uint32_t>(*length), switches.split_on == 1,
                                       switches.split_text.data(), codec.numbering_on == 1);
  return write_volumes(codec, switches, plan, kept_input, source_path.data());
}

}  // namespace quil
