// quil's run without files, as a browser page runs it (the command line, the password's rules,
// the encoding over memory), against the real program on the same input: the same console texts,
// the same status, the same volumes byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codec/codec_state.h"
#include "front/command_line.h"
#include "front/encode.h"
#include "front/memory_input.h"
#include "front/password_check.h"
#include "front/run_start.h"
#include "tests/support/run.h"
#include "volume/memory_volumes.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "secret";

struct Outcome {
  int status = -1;
  std::string console;  // with CR LF line ends, as the program's standard output
  std::map<std::string, std::string> volumes;
};

// The run as a page runs it: its start (the password dialogue's prompts printed here with one
// mask per character, as a page might show them), then the encoding over memory.
Outcome run_in_memory(std::vector<std::string> arguments, const std::string& source) {
  ConsoleTranscript console;
  const auto finish = [&](Status status) {
    return Outcome{result_of(status) & 0xFF, crlf(console.all()), {}};
  };
  const auto typed_password = [](CodecState& codec, ConsoleText& shown) {
    const std::string masks(std::strlen(kPassword), '.');
    shown.text(kFirstPasswordPrompt);
    shown.text(masks);
    shown.text(kSecondPasswordPrompt);
    shown.text(masks);
    return accept_password(kPassword, kPassword, codec, shown);
  };

  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunStart start;
  Status status = start_run(static_cast<int>(arguments.size()), argv.data(), start, typed_password, console);
  if (status != Status::ok) return finish(status);
  print_source_file(start.source_path, console);

  const std::vector<std::uint8_t> bytes(source.begin(), source.end());
  MemoryInput input(bytes);
  MemoryPackedStore packed;
  MemoryVolumes volumes;
  status =
      encode_source(input, packed, start.codec, start.switches, start.source_path.data(), volumes, console);
  Outcome outcome = finish(status);
  if (volumes.placed()) {
    for (const MemoryVolumes::Volume& v : volumes.volumes()) {
      outcome.volumes[v.name] = std::string(v.bytes.begin(), v.bytes.end());
    }
  }
  return outcome;
}

// The program's masks are random; each becomes '.'.
std::string with_plain_masks(std::string output) {
  for (const std::string_view prompt : {kFirstPasswordPrompt, kSecondPasswordPrompt}) {
    const std::string shown = crlf(std::string(prompt));
    for (std::size_t at = output.find(shown); at != std::string::npos; at = output.find(shown, at + 1)) {
      for (std::size_t i = at + shown.size(); i < output.size() && (output[i] == '+' || output[i] == '.');
           ++i) {
        output[i] = '.';
      }
    }
  }
  return output;
}

Outcome run_program(const std::vector<std::string>& arguments, const std::string& source_name,
                    const std::string& source) {
  ScratchDir dir;
  write_bytes(dir / source_name, source);
  const std::string keys = std::string(kPassword) + "\r" + kPassword + "\r";
  const RunResult r = run_quil(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
                               {.directory = dir.path(), .input = keys});
  Outcome outcome{r.status, with_plain_masks(r.output), {}};
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    if (name != source_name) outcome.volumes[name] = read_bytes(entry.path());
  }
  return outcome;
}

std::string text_input(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += "static int value" + std::to_string(i % 53) + " = 0;\n";
  out.resize(size);
  return out;
}

TEST(MemoryRun, GivesWhatTheProgramGives) {
  const struct {
    std::vector<std::string> switches;
    std::string source_name;
    std::string source;
  } cases[] = {
      {{}, "report.doc", text_input(1000)},
      {{"/N", "/S10"}, "report.doc", text_input(1000)},
      {{"/l"}, "report.doc", text_input(20000)},
      {{"/L", "/N"}, "noise.bin", random_bytes(3000, 4)},
      {{"/R", "/N"}, "report.doc", random_bytes(100, 5)},
      {{"/P", "/L", "/N", "/S5"}, "report.doc", text_input(30000)},
      {{"/S2K", "/P"}, "empty", ""},
      // Only a to z change case: the other bytes of a name reach the header as they were typed.
      {{"/n"}, "caf\xc3\xa9 notes.txt", text_input(500)},
      // refusals
      {{"/X"}, "report.doc", "abc"},
      {{"/N", "/n"}, "report.doc", "abc"},
      {{"/S0"}, "report.doc", "abc"},
      {{"/N"}, "report.001", text_input(100)},
      {{"/S1"}, "report.001", text_input(100)},
      {{"/N", "/S1", "/R", "/L", "/P", "/X"}, "report.doc", "abc"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {QUIL_BIN, c.source_name};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    std::string trace = c.source_name;
    for (const std::string& s : c.switches) trace += " " + s;
    SCOPED_TRACE(trace);
    const Outcome program = run_program(arguments, c.source_name, c.source);
    const Outcome memory = run_in_memory(arguments, c.source);
    EXPECT_EQ(memory.status, program.status);
    EXPECT_EQ(program.volumes.empty(), program.status != 0);
    EXPECT_EQ(memory.console, program.console);
    EXPECT_TRUE(memory.volumes == program.volumes)
        << memory.volumes.size() << " volumes in memory, " << program.volumes.size() << " from the program";
  }
}

}  // namespace
}  // namespace quil::test
