#include "front/front.h"

#include <cstring>
#include <optional>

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
constexpr char kBadSplitText[] = "Incorrect switch or splitting ratio: /S";
constexpr char kTooLongText[] = "Filename too long!\n\n";
constexpr char kTooLongDumpText[] = "Dump: ";
constexpr char kCannotOpenText[] = "Unable to open: ";
constexpr char kSourceFileText[] = "Source file: ";
constexpr char kCannotReadText[] = "\n\nUnable to read source file: ";
constexpr char kTooLargeText[] = "\n\nSource file too large!";

constexpr int kWrongLineStatus = 112;
constexpr int kMaxArguments = 7;

void copy_limited(char* destination, const char* source, std::size_t limit) {
  std::strncpy(destination, source, limit);
  destination[limit] = '\0';
}

}  // namespace

void upper_case(char* text) {
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

void report_bad_command_line(int argc, char** argv) {
  platform::console_write(kWrongLineText);
  platform::console_write(kDumpText);
  for (int i = 0; i < argc; ++i) {
    platform::console_write(" ");
    platform::console_write(argv[i]);
  }
  platform::exit_process(kWrongLineStatus);
}

std::int16_t parse_command_line(int argc, char** argv, SwitchSet& switches, CodecState& codec,
                                SourcePath& source_path) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '/') {
      copy_limited(source_path.data(), argument, source_path.size() - 1);
      continue;
    }
    ++switches.switch_count;
    switch (argument[1]) {
      case 'S':
        if (switches.split_on == 1) report_bad_command_line(argc, argv);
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
  if (switches.switch_count != argc - 2) report_bad_command_line(argc, argv);

  // Besides 0, a line count whose bytes per volume do not fit in 32 bits (or a negative one)
  // would make the plan wrap around and cut the input, so it is refused the same way.
  if (switches.split_on == 1) {
    const std::int32_t lines = split_lines(switches.split_text.data());
    if (lines < 1 || lines > kMaxLinesPerVolume) {
      platform::console_write(kBadSplitText);
      platform::console_write(switches.split_text.data());
      return -20;
    }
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
  for (int i = 0; i < argc; ++i) upper_case(argv[i]);
  if (argc == 2) {
    copy_limited(source_path.data(), argv[1], source_path.size() - 1);
  } else if (std::int16_t result = parse_command_line(argc, argv, switches, codec, source_path)) {
    return result;
  }

  if (codec.crypt_on == 1) {
    if (const std::int16_t status = ask_password(codec)) return status;
  }

  if (std::strlen(source_path.data()) > kMaxSourcePath) {
    platform::console_write(kTooLongText);
    platform::console_write(kTooLongDumpText);
    platform::console_write(source_path.data());
    return -2;
  }
  platform::Handle kept_input = platform::open_read(source_path.data());
  if (kept_input == platform::kInvalidHandle) {
    platform::console_write(kCannotOpenText);
    platform::console_write(source_path.data());
    return 2;
  }
  platform::console_write(kSourceFileText);
  platform::console_write(source_path.data());

  if (switches.pack_on == 1) packing_pass(kept_input, switches, source_path.data());

  // The format's lengths are 32-bit: a longer input would wrap around and lose data.
  const std::optional<std::uint64_t> length = platform::file_length(kept_input);
  if (!length) {
    platform::console_write(kCannotReadText);
    platform::console_write(source_path.data());
    return 2;
  }
  if (*length > 0xFFFFFFFFu) {
    if (switches.pack_on == 1) {
      platform::close_file(kept_input);
      platform::delete_file(kPackedFileName);
    }
    platform::console_write(kTooLargeText);
    return 2;
  }

  const VolumePlan plan = plan_volumes(static_cast<std::uint32_t>(*length), switches.split_on == 1,
                                       switches.split_text.data(), codec.numbering_on == 1);
  return write_volumes(codec, switches, plan, kept_input, source_path.data());
}

}  // namespace quil
