// The run over files: the console cleared, the start of the run, the source opened, and then
// the encoding.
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
#include "front/run_start.h"
#include "platform/platform.h"

namespace quil {

std::int16_t quil_main(int argc, char** argv) {
  PlatformConsole console;
  platform::install_exit_guards();
  platform::console_clear_screen();

  // The name as typed is opened; the upper-cased one is what the run shows and writes.
  const std::vector<std::string> typed(argv, argv + argc);
  RunStart start;
  Status status = start_run(argc, argv, start, ask_password, console);
  if (status != Status::ok) return result_of(status);
  const SourcePath& source_path = start.source_path;

  SourcePath typed_path{};
  typed[static_cast<std::size_t>(start.source_argument)].copy(typed_path.data(), typed_path.size() - 1);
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
  return result_of(
      encode_source(source, packed, start.codec, start.switches, source_path.data(), volumes, console));
}

}  // namespace quil
