// quil's command line as the user may type it: up to eight words of any bytes, upper-cased as the
// run does, through read_command_line. Whatever the words, the run goes on only with one to six
// arguments, exactly one file name and known switches; a /S value is accepted only when it is a
// plain count the volume plan can use; an argument with a "/" after its first character is a
// file name; and every refusal prints its own text and gives its own status.
// Input: the words, separated by NUL bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/command_line.h"
#include "platform/platform.h"
#include "volume/plan.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "quil_command_line_fuzz: %s\n", what);
    std::abort();
  }
}

// What the console shows of a name: its control bytes as '?'.
std::string shown(const char* name) {
  quil::ConsoleTranscript transcript;
  transcript.name(name);
  return transcript.all();
}

}  // namespace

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
  if (size > 0) words.push_back(word);
  const int argc = static_cast<int>(words.size());
  if (argc > 9) return 0;

  std::vector<char*> argv;
  for (std::string& w : words) {
    for (char& c : w) c = quil::platform::upper_ascii(c);
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);

  quil::SwitchSet switches;
  quil::CodecState codec;
  quil::SourcePath source_path{};
  quil::ConsoleTranscript console;
  int source_argument = 0;
  const quil::Status status =
      quil::read_command_line(argc, argv.data(), switches, codec, source_path, source_argument, console);

  if (argc == 1) {
    require(status == quil::Status::no_file_name && console.all() == "Filename?", "no argument");
    return 0;
  }
  if (argc > quil::kMaxArguments) {
    require(status == quil::Status::too_many_parameters &&
                console.all() == "Too many parameters at the command prompt!",
            "more than six arguments");
    return 0;
  }
  if (status == quil::Status::wrong_command_line) {
    require(quil::result_of(status) == 112, "a wrong command line with a status other than 112");
    std::string report = "\nWrong command line parameter! \n\nDump:";
    for (const char* a : argv) {
      if (a != nullptr) report += " " + shown(a);
    }
    require(console.all() == report, "the report of a wrong command line");
    require(argc >= 3, "a single argument refused");
    return 0;
  }
  require(source_path.back() == '\0' && switches.split_text.back() == '\0', "unterminated text");
  if (status == quil::Status::ok) {
    require(source_argument >= 1 && source_argument < argc, "no file name argument");
    require(std::strncmp(source_path.data(), argv[static_cast<std::size_t>(source_argument)],
                         source_path.size() - 1) == 0,
            "wrong file name argument");
  }
  if (argc == 2) {
    require(status == quil::Status::ok && console.all().empty(), "a single argument is the file name");
    return 0;
  }
  require(status == quil::Status::ok || status == quil::Status::bad_split, "an unknown status");
  require(switches.switch_count == argc - 2, "accepted without exactly one file name");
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
    require(usable == (status == quil::Status::ok), "the /S check let through a value the plan cannot use");
    // Only a plain count is usable: digits, then at most a K.
    const char* text = switches.split_text.data();
    const std::size_t digits = std::strspn(text, "0123456789");
    const bool plain = digits >= 1 && digits <= 10 &&
                       (text[digits] == '\0' || (text[digits] == 'K' && text[digits + 1] == '\0'));
    require(!usable || plain, "a /S text that is no plain count was read as one");
    if (!usable) {
      require(console.all() == "Incorrect switch or splitting ratio: /S" + shown(text),
              "the /S refusal's text");
    }
  } else {
    require(status == quil::Status::ok, "bad_split without /S");
  }
  if (status == quil::Status::ok) require(console.all().empty(), "text printed for a good command line");
  return 0;
}
