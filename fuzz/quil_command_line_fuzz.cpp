// quil's command line as the user may type it: up to six words of any bytes, upper-cased as the
// run does, through parse_command_line. A wrong command line ends the run through
// platform::exit_process, which the fuzz build's exit hook turns into an exception caught here.
// Whatever the words, the run goes on only with exactly one file name and known switches, a /S
// value is accepted only when it is a plain count the volume plan can use, and an argument with a
// "/" after its first character is a file name.
// Input: the words, separated by NUL bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "front/front.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

struct ProcessExit {
  int status;
};

[[noreturn]] void throw_exit(int status) { throw ProcessExit{status}; }

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "quil_command_line_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quil::platform::set_exit_hook(throw_exit);
  // The console is quil's standard output; libFuzzer reports on standard error.
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"C:\\QUIL.EXE"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  const int argc = static_cast<int>(words.size());
  if (argc < 3 || argc > 7) return 0;  // the run never calls the parser for other counts

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (int i = 0; i < argc; ++i) quil::upper_case(argv[i]);

  quil::SwitchSet switches;
  quil::CodecState codec;
  quil::SourcePath source_path{};
  std::int16_t result = 0;
  try {
    result = quil::parse_command_line(argc, argv.data(), switches, codec, source_path);
  } catch (const ProcessExit& exit) {
    require(exit.status == 112, "a wrong command line ended with a status other than 112");
    return 0;
  }
  quil::platform::console_flush();
  require(result == 0 || result == -20, "parse_command_line gave an unknown result");
  require(switches.switch_count == argc - 2, "accepted without exactly one file name");
  require(source_path.back() == '\0' && switches.split_text.back() == '\0', "unterminated text");
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    // A "/" after the first makes an argument a path.
    if (argv[i][0] != '/' || std::strchr(argv[i] + 1, '/') != nullptr) {
      ++names;
      require(std::strncmp(source_path.data(), argv[i], source_path.size() - 1) == 0, "wrong file name");
    } else {
      require(std::strchr("SPRLN", argv[i][1]) && argv[i][1] != '\0', "unknown switch accepted");
    }
  }
  require(names == 1, "accepted without exactly one file name");
  if (switches.split_on == 1) {
    const std::int32_t lines = quil::split_lines(switches.split_text.data());
    const bool usable = lines >= 1 && lines <= quil::kMaxLinesPerVolume;
    require(usable == (result == 0), "the /S check let through a value the plan cannot use");
    // Only a plain count is usable: digits, then at most a K.
    const char* text = switches.split_text.data();
    const std::size_t digits = std::strspn(text, "0123456789");
    const bool plain = digits >= 1 && digits <= 10 && (text[digits] == '\0' || (text[digits] == 'K' && text[digits + 1] == '\0'));
    require(!usable || plain, "a /S text that is no plain count was read as one");
  } else {
    require(result == 0, "-20 without /S");
  }
  return 0;
}
