// LZW packer and unpacker throughput in source bytes per second, on text-like data (C headers
// when the machine has them, else generated words) and on random bytes, all in memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lzw/lzw.h"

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
  static const char* const words[] = {"int ",  "return ", "static ", "const ", "struct ", "#include ",
                                      "void ", "char ",   "{\n",     "}\n",    "(x);\n",  "0x7F "};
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

// Counts the packed bytes and keeps none, so that the packer alone is timed.
class CountingSink : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    count_ += bytes.size();
    return true;
  }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

std::vector<std::uint8_t> pack(PackerState& state, const std::vector<std::uint8_t>& input) {
  SpanSource source(input);
  VectorSink packed;
  PackerIo io;
  io.source = &source;
  io.packed_sink = &packed;
  lzw_pack(state, io);
  return packed.bytes();
}

// Args: 0 text, 1 random; 1 the assembly form of the matching loop, 0 its C++ twin (the same
// where there is no assembly form).
void BM_LzwPack(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = input_of(bench);
  const bool before = use_assembly_packer(bench.range(1) != 0);
  static PackerState state;
  for (auto _ : bench) {
    SpanSource source(input);
    CountingSink packed;
    PackerIo io;
    io.source = &source;
    io.packed_sink = &packed;
    lzw_pack(state, io);
    benchmark::DoNotOptimize(packed.count());
  }
  use_assembly_packer(before);
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_LzwPack)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond);

// Arg: 0 text, 1 random. Bytes counted are the unpacked ones.
void BM_LzwUnpack(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = input_of(bench);
  static PackerState state;
  const std::vector<std::uint8_t> packed = pack(state, input);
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
