// Line codec throughput in input bytes per second: the line-by-line operations as the record
// defines them, and the whole-block path the volume writer uses.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/codec.h"

namespace quil {
namespace {

// Times each step between raw blocks and text lines separately, in both directions. Every
// benchmark prepares its buffers before the timed loop and reuses them in each iteration, so
// allocation and random generation stay out of the figures. The decoders are fed lines made by the
// encoder. Rates mostly count raw bytes, not the longer text, so encoding and decoding figures
// compare directly. The input must stay a whole number of 48-byte blocks, here 4096, because the
// loops copy full blocks with no check for a short last one.
constexpr std::size_t kInputBytes = 48 * 4096;
constexpr std::uint8_t kCrLf[] = {'\r', '\n'};

// The fixed seed gives the same bytes on every run, so results from different runs compare like
// with like.
std::vector<std::uint8_t> random_input(std::size_t size) {
  std::mt19937 generator(1);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

void BM_EncodeBlockAndSafeAlphabet(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = random_input(kInputBytes);
  CodecState state;
  state.numbering_on = static_cast<std::uint16_t>(bench.range(0));
  // With numbering on, encode_block puts the line number's four characters after the 64 of the
  // block, and they need mapping too.
  const int width = state.numbering_on == 1 ? kNumberedLineChars : kLineChars;
  for (auto _ : bench) {
    for (std::size_t at = 0; at < input.size(); at += kBlockBytes) {
      std::memcpy(state.raw_block.data(), input.data() + at, kBlockBytes);
      // A count above 48 makes encode_block take its full-line path and leave the count alone.
      // With exactly 48 it would go group by group and overwrite the count with the encoded
      // length.
      state.block_count = 100;
      encode_block(state);
      to_safe_alphabet(state.text_line.data(), static_cast<std::uint16_t>(width));
      benchmark::DoNotOptimize(state.text_line);
    }
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_EncodeBlockAndSafeAlphabet)->Arg(0)->Arg(1);

void BM_ToSafeAlphabet(benchmark::State& bench) {
  std::vector<std::uint8_t> text(64 * 4096);
  // Cycles through 33 to 96, the 64 characters the encoder can produce.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(33 + i % 64);
  // Mapped in place, so only the first pass changes it: safe characters map to themselves, and
  // later passes do the same look-ups.
  std::vector<std::uint8_t> work = text;
  for (auto _ : bench) {
    for (std::size_t at = 0; at < work.size(); at += kLineChars)
      to_safe_alphabet(work.data() + at, kLineChars);
    benchmark::DoNotOptimize(work.data());
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_ToSafeAlphabet);

// Args: numbering_on, crypt_on.
void BM_EncodeFullBlocks(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = random_input(kInputBytes);
  // Sized for the widest case, numbered lines plus CR LF, since encode_full_blocks does not check
  // the room in the output.
  std::vector<std::uint8_t> output(input.size() / kBlockBytes * (kNumberedLineChars + 2));
  CodecState state;
  state.numbering_on = static_cast<std::uint16_t>(bench.range(0));
  state.crypt_on = static_cast<std::uint8_t>(bench.range(1));
  // Keyed once, outside the loop; the register and the line number then run on from one iteration
  // to the next.
  if (state.crypt_on == 1) set_password(state, "secret");
  for (auto _ : bench) {
    benchmark::DoNotOptimize(encode_full_blocks(state, input, kCrLf, output.data()));
    benchmark::ClobberMemory();
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_EncodeFullBlocks)->Args({0, 0})->Args({1, 0})->Args({0, 1});

void BM_ApplyKeystream(benchmark::State& bench) {
  CodecState state;
  set_password(state, "secret");
  for (auto _ : bench) {
    // Enciphers raw_block in place and moves the register on 48 steps, so each iteration starts
    // from the state the last one left.
    apply_keystream(state);
    benchmark::DoNotOptimize(state.raw_block);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kBlockBytes));
}
BENCHMARK(BM_ApplyKeystream);

// Decoding full lines of encoder characters back into 48 bytes each.
void BM_DecodeBlock(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = random_input(kInputBytes);
  std::vector<std::uint8_t> lines;
  CodecState encoder;
  for (std::size_t at = 0; at < input.size(); at += kBlockBytes) {
    std::memcpy(encoder.raw_block.data(), input.data() + at, kBlockBytes);
    encoder.block_count = 100;
    encode_block(encoder);
    // Kept as encoder characters without line ends, because decode_block takes values from 33 up,
    // not the safe alphabet.
    lines.insert(lines.end(), encoder.text_line.begin(), encoder.text_line.begin() + kLineChars);
  }
  CodecState state;
  for (auto _ : bench) {
    for (std::size_t at = 0; at < lines.size(); at += kLineChars) {
      std::memcpy(state.text_line.data(), lines.data() + at, kLineChars);
      // On entry this is the number of four-character groups, 16 for 48 bytes; decode_block
      // replaces it with the bytes written, so it is set again for every line.
      state.block_count = 16;
      state.tail_kind = 0;
      decode_block(state);
      benchmark::DoNotOptimize(state.raw_block);
    }
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_DecodeBlock);

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// Body lines of `input` as the encoder writes them, with CR LF line ends.
std::vector<std::uint8_t> encoded_lines(const std::vector<std::uint8_t>& input) {
  // Exactly filled by unnumbered lines: 4096 blocks at 64 + 2 bytes make 270336.
  std::vector<std::uint8_t> lines(input.size() / kBlockBytes * (kLineChars + 2));
  CodecState encoder;
  encode_full_blocks(encoder, input, kCrLf, lines.data());
  return lines;
}

// The reader's path: lines of safe characters straight into bytes.
void BM_DecodeSafeLine(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = random_input(kInputBytes);
  const std::vector<std::uint8_t> lines = encoded_lines(input);
  CodecState state;
  for (auto _ : bench) {
    for (std::size_t at = 0; at < lines.size(); at += kLineChars + 2) {
      // The span leaves out the CR LF; its 64 characters make 16 complete groups, so the
      // short-group code writes nothing.
      decode_safe_line(state, std::span(lines.data() + at, kLineChars));
      benchmark::DoNotOptimize(state.raw_block);
    }
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_DecodeSafeLine);

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// The plain run's path: a line's 64 safe characters to its 48 bytes where they are to be held.
void BM_DecodeWholeLine(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = random_input(kInputBytes);
  const std::vector<std::uint8_t> lines = encoded_lines(input);
  std::vector<std::uint8_t> out(input.size());
  for (auto _ : bench) {
    std::uint8_t* to = out.data();
    for (std::size_t at = 0; at < lines.size(); at += kLineChars + 2, to += kBlockBytes) {
      decode_whole_line(lines.data() + at, to);
    }
    benchmark::DoNotOptimize(out.data());
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_DecodeWholeLine);

// The reader's check of every line's characters.
void BM_AllSafeChars(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = random_input(kInputBytes);
  const std::vector<std::uint8_t> lines = encoded_lines(input);
  for (auto _ : bench) {
    bool all = true;
    for (std::size_t at = 0; at < lines.size(); at += kLineChars + 2) {
      // Accumulates without stopping early, so every line is checked in each pass.
      all &= all_safe_chars(std::span(lines.data() + at, kLineChars));
    }
    benchmark::DoNotOptimize(all);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_AllSafeChars);

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// The reader's first look at a piece: how many whole lines it starts with.
void BM_CountSafeLines(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = random_input(kInputBytes);
  const std::vector<std::uint8_t> lines = encoded_lines(input);
  // Counting stops at the first line that fails, so the input has to be all good lines for the
  // whole text to be scanned.
  for (auto _ : bench) benchmark::DoNotOptimize(count_safe_lines(lines, kLineChars, kCrLf));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_CountSafeLines);

// The second pass over the same lines: all of them decoded in one call.
void BM_DecodeWholeLines(benchmark::State& bench) {
  const std::vector<std::uint8_t> input = random_input(kInputBytes);
  const std::vector<std::uint8_t> lines = encoded_lines(input);
  std::vector<std::uint8_t> out(input.size());
  for (auto _ : bench) {
    // Passes 196608 / 48 = 4096 lines; the choice between vector and table form is made once here,
    // not once per line as in BM_DecodeWholeLine.
    decode_whole_lines(lines.data(), kLineChars + 2, input.size() / kBlockBytes, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * input.size()));
}
BENCHMARK(BM_DecodeWholeLines);

}  // namespace
}  // namespace quil
