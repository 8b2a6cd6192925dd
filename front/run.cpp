// The run: the console cleared, the command line and the password, the source opened, and then
// the encoding over files.
#include "run.h"

#include <string>
#include <vector>

#include "adapters/console.h"
#include "adapters/file_input.h"
#include "adapters/packed_file.h"
#include "adapters/read_through.h"
#include "adapters/volume_files.h"
#include "front/command_line.h"
#include "front/encode.h"
#include "platform/platform.h"

namespace quil {
namespace {

// Every argument, the program's path included, as the run shows and writes it: a to z as A to Z.
void upper_case_arguments(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    for (char* c = argv[i]; *c; ++c) *c = platform::upper_ascii(*c);
  }
}

}  // namespace

std::int16_t quil_main(int argc, char** argv) {
  SwitchSet switches;
  CodecState codec;
  SourcePath source_path{};
  PlatformConsole console;

  platform::install_exit_guards();
  platform::console_clear_screen();
  print_banner(console);

  // The name as typed is opened first; the upper-cased one is what the run shows and writes.
  const std::vector<std::string> typed(argv, argv + argc);
  upper_case_arguments(argc, argv);
  int source_argument = 1;
  Status status = read_command_line(argc, argv, switches, codec, source_path, source_argument, console);
  if (status != Status::ok) return result_of(status);

  if (codec.crypt_on == 1) {
    if (status = ask_password(codec, console); status != Status::ok) return result_of(status);
  }
  if (status = check_source_path(source_path, console); status != Status::ok) return result_of(status);

  SourcePath typed_path{};
  typed[static_cast<std::size_t>(source_argument)].copy(typed_path.data(), typed_path.size() - 1);
  FileInput source(platform::open_read(typed_path.data()));
  if (!source.is_open()) {
    report(Status::cannot_open, console, source_path.data());
    return result_of(Status::cannot_open);
  }
  print_source_file(source_path, console);
  if (!platform::length_known_ahead(source.handle())) {
    if (status = read_through(source, source_path.data(), console); status != Status::ok)
      return result_of(status);
  }

  PackedFile packed;
  VolumeFiles volumes;
  return result_of(encode_source(source, packed, codec, switches, source_path.data(), volumes, console));
}

}  // namespace quil
