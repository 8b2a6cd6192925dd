// Random bytes and random switches through the whole road, in-process: packing, enciphering,
// numbering and splitting by quil's encoding in memory, then restoring by the restore tool from
// the volumes written out as files. The restored file must hold exactly the bytes that went in.
// Input: two bytes of switches, then the file's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "codec/keystream.h"
#include "front/encode.h"
#include "front/memory_input.h"
#include "platform/platform.h"
#include "unquil/unquil.h"
#include "volume/memory_volumes.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSource[] = "DATA.BIN";
constexpr char kPassword[] = "fuzz-key";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "round_trip_fuzz: %s\n", what.c_str());
  std::abort();
}

// The password dialogue reads its keys from standard input.
void type_password() {
  int keys[2];
  if (::pipe(keys) != 0) fail("pipe");
  const std::string typed = std::string(kPassword) + "\r";
  if (::write(keys[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) fail("write");
  ::close(keys[1]);
  ::dup2(keys[0], STDIN_FILENO);
  ::close(keys[0]);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The scratch directory goes when the fuzzer ends; after a crash it stays, with what it held.
fs::path scratch;

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path work = fs::temp_directory_path() / ("quil-round-trip-" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::current_path(work);
  scratch = work;
  std::atexit(remove_scratch);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);  // both tools' console; libFuzzer reports on standard error
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t lines = input.ConsumeIntegral<std::uint8_t>();
  const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
  if (bytes.size() > 20000) return 0;

  for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path());
  fs::create_directory("OUT");

  // The encoding run, as quil's main routine wires it, over memory.
  quil::SwitchSet switches;
  quil::CodecState codec;
  switches.pack_on = flags & 1;
  codec.crypt_on = (flags >> 1) & 1;
  codec.numbering_on = (flags >> 2) & 1;
  switches.raw_on = (flags >> 3) & 1;
  switches.split_on = lines != 0;
  std::snprintf(switches.split_text.data(), switches.split_text.size(), "%u", lines);
  if (codec.crypt_on == 1) quil::set_password(codec, kPassword);
  // With /R and /N the volumes do not say how long the file was, so the last numbered block
  // comes back whole; that combination is left out.
  if (switches.raw_on == 1 && codec.numbering_on == 1) codec.numbering_on = 0;
  quil::MemoryInput source(bytes);
  quil::MemoryPackedStore packed;
  quil::MemoryVolumes volumes;
  quil::ConsoleTranscript console;
  const quil::Status encoded =
      quil::encode_source(source, packed, codec, switches, kSource, volumes, console);
  if (encoded != quil::Status::done)
    fail("quil ended with status " + std::to_string(quil::result_of(encoded)));
  for (const quil::MemoryVolumes::Volume& volume : volumes.volumes()) {
    const std::vector<std::uint8_t>& text = volume.bytes;
    std::ofstream(volume.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  }

  // The restore, as unquil's main routine runs it.
  std::vector<std::string> arguments = {"unquil", "/OOUT", "/FDATA.BIN"};
  for (const auto& entry : fs::directory_iterator(fs::current_path())) {
    const std::string name = entry.path().filename();
    if (name.rfind("DATA.", 0) == 0 && name != kSource) arguments.push_back(name);
  }
  if (switches.raw_on == 1) {
    arguments.push_back("/R");
    if (switches.pack_on == 1) arguments.push_back("/L");
    if (codec.crypt_on == 1) arguments.push_back("/P");
  }
  if (codec.crypt_on == 1) type_password();
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const quil::unquil::Status status =
      quil::unquil::unquil_main(static_cast<int>(arguments.size()), argv.data());
  quil::platform::console_flush();
  if (status != quil::unquil::Status::restored) {
    fail("unquil ended with status " + std::to_string(quil::unquil::exit_status(status)));
  }
  const std::string restored = read_file("OUT/DATA.BIN");
  if (restored != std::string(bytes.begin(), bytes.end())) {
    fail("restored " + std::to_string(restored.size()) + " bytes differ from the " +
         std::to_string(bytes.size()) + " that went in");
  }
  return 0;
}
