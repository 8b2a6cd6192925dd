// The block decoder on whatever a volume line can hand it: any characters, any group count, any
// tail kind, cipher on or off. It must stay inside CodecState, write only raw_block, report at
// most 48 bytes, and keep the keystream in step (48 steps per line). Lines that the encoder could
// have made must decode to the bytes they were made from.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "codec/codec.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "codec_fuzz: %s\n", what);
    std::abort();
  }
}

std::uint32_t register_after_one_line(std::uint32_t start) {
  quil::CodecState probe;
  probe.key_register = start;
  quil::apply_keystream(probe);
  return probe.key_register;
}

// Arbitrary decoder input: memory safety and the decoder's own promises.
void decode_anything(FuzzedDataProvider& data) {
  // On the heap, so that a read or write past the record is caught.
  auto state = std::make_unique<quil::CodecState>();
  state->block_count = data.ConsumeIntegral<std::uint16_t>();
  state->tail_kind = data.ConsumeIntegral<std::uint16_t>();
  state->crypt_on = data.ConsumeIntegral<std::uint8_t>() & 1;
  state->key_register = data.ConsumeIntegral<std::uint32_t>();
  state->line_number = data.ConsumeIntegral<std::uint32_t>() & quil::kLineNumberMask;
  for (auto& c : state->text_line) c = data.ConsumeIntegral<std::uint8_t>();
  for (int i = 0; i < 4; ++i) state->raw_block[i] = data.ConsumeIntegral<std::uint8_t>();

  const std::uint32_t line_number = state->line_number;
  quil::check_line_number(*state);
  require(state->number_mismatch <= 1, "number_mismatch is not 0 or 1");
  require(state->line_number == line_number, "check_line_number moved the counter");

  const auto text_before = state->text_line;
  const std::uint32_t expected_register = register_after_one_line(state->key_register);
  const bool crypt = state->crypt_on == 1;
  quil::decode_block(*state);
  require(state->block_count <= quil::kBlockBytes, "more than 48 bytes from one line");
  require(state->text_line == text_before, "decode_block wrote into text_line");
  if (crypt) require(state->key_register == expected_register, "keystream out of step");
}

// A line the encoder made, mapped into the safe alphabet and back, decodes to its bytes.
void round_trip(FuzzedDataProvider& data) {
  quil::CodecState encoder;
  quil::CodecState decoder;
  const bool crypt = data.ConsumeBool();
  const bool numbered = data.ConsumeBool();
  encoder.crypt_on = decoder.crypt_on = crypt ? 1 : 0;
  encoder.numbering_on = numbered ? 1 : 0;
  encoder.key_register = decoder.key_register = data.ConsumeIntegral<std::uint32_t>();
  encoder.line_number = decoder.line_number = data.ConsumeIntegral<std::uint32_t>() & quil::kLineNumberMask;
  const int n = numbered ? quil::kBlockBytes : data.ConsumeIntegralInRange<int>(1, quil::kBlockBytes);
  for (int i = 0; i < n; ++i) encoder.raw_block[i] = data.ConsumeIntegral<std::uint8_t>();
  const auto plain = encoder.raw_block;

  encoder.block_count = static_cast<std::uint16_t>(n);
  quil::encode_block(encoder);
  const int chars = numbered ? quil::kNumberedLineChars : encoder.block_count;
  require(chars == (numbered ? quil::kNumberedLineChars : quil::encoded_length(n)), "character count");
  quil::to_safe_alphabet(encoder.text_line.data(), static_cast<std::uint16_t>(chars));
  for (int i = 0; i < chars; ++i) {
    const std::uint8_t back = quil::from_safe_char(encoder.text_line[i]);
    require(back != 0, "encoder wrote a character outside the safe alphabet");
    decoder.text_line[i] = back;
  }

  if (numbered) {
    for (int i = 0; i < 4; ++i) decoder.raw_block[i] = decoder.text_line[quil::kLineChars + i];
    quil::check_line_number(decoder);
    require(decoder.number_mismatch == 0, "line number field does not match");
    quil::advance_line_number(decoder);
    require(decoder.line_number == encoder.line_number, "line counters out of step");
  }
  const int data_chars = numbered ? quil::kLineChars : chars;
  decoder.block_count = static_cast<std::uint16_t>(data_chars / 4);
  decoder.tail_kind = static_cast<std::uint16_t>(data_chars % 4);
  quil::decode_block(decoder);
  require(decoder.block_count == n, "byte count");
  for (int i = 0; i < n; ++i) require(decoder.raw_block[i] == plain[i], "bytes differ");
  require(decoder.key_register == encoder.key_register, "keystream registers differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  if (data.ConsumeBool()) {
    decode_anything(data);
  } else {
    round_trip(data);
  }
  return 0;
}
