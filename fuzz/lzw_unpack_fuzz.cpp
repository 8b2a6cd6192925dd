// The LZW unpacker on any bytes, cut into pieces of any size: it must never crash, hang or
// produce more than the codes can stand for, its first error must stick, and the pieces must not
// matter: the same bytes fed whole give the same bytes out and the same verdict.
// Input: one byte that seeds the piece sizes, then the packed bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "lzw/lzw.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "lzw_unpack_fuzz: %s\n", what);
    std::abort();
  }
}

struct Outcome {
  std::vector<std::uint8_t> bytes;
  quil::UnpackResult result = quil::UnpackResult::ok;
};

Outcome unpack(std::span<const std::uint8_t> packed, unsigned piece_seed) {
  // The unpacker holds 36 KiB of tables; on the heap so that ASan sees past its ends.
  auto unpacker = std::make_unique<quil::LzwUnpacker>();
  Outcome out;
  std::minstd_rand pieces(piece_seed + 1);
  const auto emit = [&](std::span<const std::uint8_t> bytes) {
    require(out.result == quil::UnpackResult::ok, "bytes emitted after an error");
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
  };
  std::size_t at = 0;
  while (at < packed.size()) {
    // Piece sizes 0 to 40, or the whole rest when the seed is 0.
    const std::size_t size =
        piece_seed == 0 ? packed.size() - at : std::min<std::size_t>(pieces() % 41, packed.size() - at);
    const quil::UnpackResult result = unpacker->feed(packed.subspan(at, size), emit);
    if (out.result != quil::UnpackResult::ok) require(result == out.result, "the first error did not stick");
    out.result = result;
    at += size;
  }
  const quil::UnpackResult final_result = unpacker->finish();
  if (out.result != quil::UnpackResult::ok) require(final_result == out.result, "finish forgot the error");
  out.result = final_result;
  // Every code of 9 or more bits stands for at most 4096 bytes.
  require(out.bytes.size() <= (packed.size() * 8 / 9 + 1) * quil::kDictionarySize, "too many bytes");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> packed(data + 1, size - 1);
  const Outcome pieces = unpack(packed, data[0]);
  const Outcome whole = unpack(packed, 0);
  require(pieces.result == whole.result, "the verdict depends on the pieces");
  require(pieces.bytes == whole.bytes, "the bytes depend on the pieces");
  return 0;
}
