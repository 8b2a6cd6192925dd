// LZW packer and unpacker throughput in source bytes per second, on text-like data (C headers
// when the machine has them, else generated words) and on random bytes. The packer works on
// platform handles, so its input and output are temporary files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lzw/lzw.h"
#include "platform/platform.h"

namespace quil {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kInputBytes = 4 << 20;

// Concatenated headers from /usr/include, else a generated C-like text.
std::vector<std::uint8_t> text_input() {
  std::vector<std::uint8_t> bytes;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator("/usr/include", ignored);
       it != fs::recursive_directory_iterator() && bytes.size() < kInputBytes; it.increment(ignored)) {
    if (!it->is_regular_file(ignored) || it->path().extension() != ".h") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  static const char* const words[] = {"int ", "return ", "static ", "const ", "struct ", "#include ",
                                      "void ", "char ", "{\n", "}\n", "(x);\n", "0x7F "};
  std::mt19937 generator(3);
  while (bytes.size() < kInputBytes) {
    const char* w = words[generator() % 12];
    bytes.insert(bytes.end(), w, w + std::char_traits<char>::length(w));
  }
  bytes.resize(kInputBytes);
  return bytes;
}

std::vector<std::uint8_t> random_input() {
  std::mt19937 generator(5);
  std::vector<std::uint8_t> bytes(kInputBytes);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

std::vector<std::uint8_t> input_of(const benchmark::State& bench) {
  return bench.range(0) == 0 ? text_input() : random_input();
}

// A scratch directory for the packer's files, removed afterwards.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quil-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

std::vector<std::uint8_t> pack(PackerState& state, const std::vector<std::uint8_t>& input,
                               const Scratch& scratch) {
  const std::string source = (scratch.dir / "source").string();
  const std::string packed = (scratch.dir / "packed").string();
  platform::Handle in = platform::create_file(source.c_str());
  platform::write_file(in, input.data(), input.size());
  platform::seek_file(in, 0);
  PackerIo io;
  io.source_handle = in;
  io.packed_handle = platform::create_file(packed.c_str());
  lzw_pack(state, io);
  const std::uint64_t length = platform::file_length(io.packed_handle).value_or(0);
  std::vector<std::uint8_t> out(length);
  platform::seek_file(io.packed_handle, 0);
  platform::read_file(io.packed_handle, out.data(), out.size());
  platform::close_file(io.packed_handle);
  platform::close_file(in);
  return out;
}

// Args: 0 text, 1 random; 1 the assembly form of the matching loop, 0 its C++ twin (the same
// where there is no assembly form).
void BM_LzwPack(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = input_of(bench);
  const bool before = use_assembly_packer(bench.range(1) != 0);
  Scratch scratch;
  const std::string source = (scratch.dir / "source").string();
  const std::string packed = (scratch.dir / "packed").string();
  platform::Handle in = platform::create_file(source.c_str());
  platform::write_file(in, input.data(), input.size());
  static PackerState state;
  for (auto _ : bench) {
    platform::seek_file(in, 0);
    PackerIo io;
    io.source_handle = in;
    io.packed_handle = platform::create_file(packed.c_str());
    lzw_pack(state, io);
    platform::close_file(io.packed_handle);
  }
  platform::close_file(in);
  use_assembly_packer(before);
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_LzwPack)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond);

// Arg: 0 text, 1 random. Bytes counted are the unpacked ones.
void BM_LzwUnpack(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = input_of(bench);
  Scratch scratch;
  static PackerState state;
  const std::vector<std::uint8_t> packed = pack(state, input, scratch);
  constexpr std::size_t kPiece = 64 << 10;
  for (auto _ : bench) {
    LzwUnpacker unpacker;
    std::size_t out = 0;
    for (std::size_t at = 0; at < packed.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, packed.size() - at);
      unpacker.feed(std::span(packed.data() + at, n),
                    [&](std::span<const std::uint8_t> bytes) { out += bytes.size(); });
    }
    if (unpacker.finish() != UnpackResult::ok || out != input.size()) {
      bench.SkipWithError("unpacked stream differs");
      break;
    }
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_LzwUnpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quil
