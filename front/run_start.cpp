#include "front/run_start.h"

namespace quil {

void upper_case_arguments(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    for (char* c = argv[i]; *c; ++c) {
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
  }
}

Status start_run(int argc, char** argv, RunStart& start, const AskPassword& ask_password,
                 ConsoleText& console) {
  print_banner(console);
  upper_case_arguments(argc, argv);
  Status status = read_command_line(argc, argv, start.switches, start.codec, start.source_path,
                                    start.source_argument, console);
  if (status != Status::ok) return status;
  if (start.codec.crypt_on == 1) {
    if (status = ask_password(start.codec, console); status != Status::ok) return status;
  }
  return check_source_path(start.source_path, console);
}

}  // namespace quil
