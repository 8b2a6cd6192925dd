// The LZW packer on fresh records and memory: the code stream's bytes, the widths, the dictionary
// clears, the buffering, the byte source and the sink, and the unpacker's round trips and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "front/memory_input.h"
#include "front/packing_pass.h"
#include "lzw/lzw.h"
#include "tests/support/run.h"

// Lets a test refuse the dictionary block, which comes from the nothrow allocator.
namespace {
bool refuse_dictionary_block = false;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse_dictionary_block && size == quil::kDictionaryBytes) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace quil::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---- an independent model: codes and widths as the packer must choose them --------------------

struct Code {
  unsigned value;
  int width;
  bool operator==(const Code&) const = default;
};

// The width of data code k after a clear code.
int model_width(unsigned k) { return k <= 255 ? 9 : k <= 767 ? 10 : k <= 1791 ? 11 : 12; }

// `misses`, when given, receives the input index of every miss, where a data code goes out;
// `entries` the dictionary as it stands at the end, (parent, byte) to code.
std::vector<Code> model_codes(const Bytes& data, std::vector<std::size_t>* misses = nullptr,
                              std::map<std::pair<unsigned, unsigned>, unsigned>* entries = nullptr) {
  std::vector<Code> out = {{kClearCode, 9}};
  if (data.empty()) {
    out.push_back({kEndCode, 9});
    return out;
  }
  std::map<std::pair<unsigned, unsigned>, unsigned> strings;
  unsigned count = 0, next = kFirstFreeCode, prefix = data[0];
  for (std::size_t i = 1; i < data.size(); ++i) {
    const auto it = strings.find({prefix, data[i]});
    if (it != strings.end()) {
      prefix = it->second;
      continue;
    }
    out.push_back({prefix, model_width(++count)});
    if (misses) misses->push_back(i);
    if (count == 3839) {
      out.push_back({kClearCode, 12});
      strings.clear();
      next = kFirstFreeCode;
      count = 0;
    } else {
      strings[{prefix, data[i]}] = next++;
    }
    prefix = data[i];
  }
  out.push_back({prefix, model_width(++count)});
  out.push_back({kEndCode, model_width(count)});
  if (entries) *entries = strings;
  return out;
}

// The unbuffered bit writer the buffered one must agree with.
Bytes model_bits(const std::vector<Code>& codes) {
  Bytes out;
  std::size_t bit = 0;
  for (const Code& c : codes) {
    for (int i = 0; i < c.width; ++i, ++bit) {
      if (bit % 8 == 0) out.push_back(0);
      if ((c.value >> i) & 1) out.back() |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

unsigned code_at(const Bytes& packed, std::size_t bit, int width) {
  unsigned value = 0;
  for (int i = 0; i < width; ++i, ++bit) value |= ((packed.at(bit / 8) >> (bit % 8)) & 1u) << i;
  return value;
}

// ---- running the real packer on memory --------------------------------------------------------

// Hands out one piece per read, in order: its bytes (an empty piece is a read that delivers
// nothing), or for nullopt a read that fails. Nothing is left: every read delivers nothing.
class ScriptedSource : public ByteSource {
 public:
  void add(std::optional<Bytes> piece) { pieces_.push_back(std::move(piece)); }
  std::ptrdiff_t read(std::span<std::uint8_t> into) override {
    if (pieces_.empty()) return 0;
    const std::optional<Bytes> piece = std::move(pieces_.front());
    pieces_.pop_front();
    if (!piece) return -1;
    EXPECT_LE(piece->size(), into.size());
    std::copy(piece->begin(), piece->end(), into.begin());
    return static_cast<std::ptrdiff_t>(piece->size());
  }

 private:
  std::deque<std::optional<Bytes>> pieces_;
};

// Keeps the bytes and the size of every write; refuses every write from `fail_from` on.
class RecordingSink : public ByteSink {
 public:
  explicit RecordingSink(std::size_t fail_from = SIZE_MAX) : fail_from_(fail_from) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    if (pieces_.size() >= fail_from_) return false;
    pieces_.push_back(bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  const Bytes& bytes() const { return bytes_; }
  const std::vector<std::size_t>& pieces() const { return pieces_; }

 private:
  std::size_t fail_from_;
  Bytes bytes_;
  std::vector<std::size_t> pieces_;
};

// Packs `data` with fresh records; `preload` bytes of it arrive as an earlier short read, and the
// rest in reads of `piece` bytes at most.
Bytes pack(const Bytes& data, std::size_t preload = 0, std::size_t piece = 1024) {
  auto state = std::make_unique<PackerState>();
  auto io = std::make_unique<PackerIo>();
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(preload), io->in_buffer.begin());
  io->in_count = static_cast<std::uint16_t>(preload);
  ScriptedSource source;
  for (std::size_t at = preload; at < data.size(); at += piece) {
    source.add(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + piece))));
  }
  RecordingSink packed;
  io->source = &source;
  io->packed_sink = &packed;
  EXPECT_TRUE(lzw_pack(*state, *io));
  EXPECT_FALSE(io->read_failed);
  EXPECT_FALSE(io->write_failed);
  return packed.bytes();
}

Bytes random_data(std::size_t size, unsigned seed) { return bytes_of(random_bytes(size, seed)); }

// Text-like data: words from a small vocabulary, so strings repeat and grow long.
Bytes text_data(std::size_t size, unsigned seed) {
  static const char* words[] = {"int ",    "return ", "struct ", "#include ", "<stdio.h>\n", "{\n", "}\n",
                                "static ", "const ",  "char* ",  "void ",     "(",           ")",   ";\n"};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = words[random() % std::size(words)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

// Prose-like text: words of one to nine letters from a vocabulary of 3000, the common ones far more
// often, with spaces, punctuation and line breaks. Unlike text_data it has the variety of real
// text, so that children of different strings compete for the same slots of the packer's index.
Bytes prose_data(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> words(3000);
  for (std::string& w : words) {
    const auto length = static_cast<unsigned>(1 + random() % 9);
    for (unsigned i = 0; i < length; ++i) w += static_cast<char>('a' + random() % 26);
  }
  std::uniform_real_distribution<double> uniform(0, 1);
  Bytes out;
  while (out.size() < size) {
    const double u = uniform(random);
    const std::string& w = words[static_cast<std::size_t>(u * u * u * static_cast<double>(words.size()))];
    out.insert(out.end(), w.begin(), w.end());
    const auto r = static_cast<unsigned>(random() % 20);
    const char* gap = r == 0 ? ".\n" : r == 1 ? ", " : " ";
    out.insert(out.end(), gap, gap + std::strlen(gap));
  }
  out.resize(size);
  return out;
}

// The length of a prefix of `data` whose stream has `clears` clear codes after the first and then
// exactly `k` data codes, the last of them the final one.
std::size_t prefix_with_final_code(const Bytes& data, unsigned k, unsigned clears = 0) {
  std::vector<std::size_t> misses;
  model_codes(data, &misses);
  const std::size_t before = std::size_t{clears} * 3839;  // misses up to the last clear
  if (before + k - 1 > misses.size()) {
    ADD_FAILURE() << "data too short for data code " << k << " after " << clears << " clears";
    return 0;
  }
  // The stream ends right after the (k-1)-th miss: the byte that missed there starts the final
  // string, which is then data code k.
  if (k == 1) return clears == 0 ? 1 : misses[before - 1] + 1;
  return misses[before + k - 2] + 1;
}

Bytes prefix(const Bytes& data, std::size_t n) {
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

// ---- the code stream ---------------------------------------------------------------------------

// The packer's tests run against each form of its matching loop: the C++ one, and the assembly
// one where the processor has it. Both must give the same bytes.
class LzwPack : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    before_ = use_assembly_packer(GetParam());
    if (GetParam() && !use_assembly_packer(true)) GTEST_SKIP() << "no assembly form on this processor";
  }
  void TearDown() override { use_assembly_packer(before_); }

 private:
  bool before_ = false;
};
INSTANTIATE_TEST_SUITE_P(Forms, LzwPack, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& form) {
                           return form.param ? "Assembly" : "Cxx";
                         });

// ---- the code stream ---------------------------------------------------------------------------

TEST_P(LzwPack, WorkedExamplesByteForByte) {
  const struct {
    std::string source;
    Bytes packed;
  } cases[] = {
      {"A", {0x00, 0x83, 0x04, 0x04}},
      {"ABABABA", {0x00, 0x83, 0x08, 0x11, 0x48, 0x30, 0x20}},
      {"AAAAAAAAAA", {0x00, 0x83, 0x08, 0x1C, 0x48, 0x30, 0x20}},
  };
  for (const auto& c : cases) EXPECT_EQ(pack(bytes_of(c.source)), c.packed) << c.source;
}

TEST_P(LzwPack, EmptySourceGivesClearAndEndCode) {
  EXPECT_EQ(pack({}), model_bits({{kClearCode, 9}, {kEndCode, 9}}));
}

// Sizes and kinds of data that cross the buffer boundary many times, fill the dictionary and
// clear it again, against the unbuffered model.
TEST_P(LzwPack, MatchesTheModelOnManyInputs) {
  std::vector<Bytes> inputs;
  for (std::size_t size : {2, 3, 100, 1019, 1020, 1021, 1024, 1025, 2047, 4096, 5000, 20000, 100000}) {
    inputs.push_back(random_data(size, static_cast<unsigned>(size)));
    inputs.push_back(text_data(size, static_cast<unsigned>(size)));
    inputs.push_back(Bytes(size, 'A'));
  }
  Bytes two_symbols = random_data(60000, 7);
  for (auto& b : two_symbols) b &= 1;
  inputs.push_back(two_symbols);
  // Packing and non-packing stretches in one stream, each several buffers long, so that the
  // matching loop for text and the one for incompressible data take over from each other.
  Bytes mixed;
  for (unsigned part = 0; part < 6; ++part) {
    const Bytes piece =
        part % 2 == 0 ? text_data(9000 + 333 * part, part) : random_data(5000 + 77 * part, part);
    mixed.insert(mixed.end(), piece.begin(), piece.end());
  }
  mixed.insert(mixed.end(), 3000, 0);
  inputs.push_back(mixed);
  inputs.push_back(prose_data(300000, 1));
  for (const Bytes& input : inputs) {
    ASSERT_EQ(pack(input), model_bits(model_codes(input))) << "size " << input.size();
  }
}

// The width grows right after the code emitted at the miss that created entry 512, 1024 and
// 2048; the end code keeps the final data code's width, one bit narrower than GIF's rule after
// data code 255, 767 and 1791.
TEST_P(LzwPack, FinalDataCodeAndEndCodeWidths) {
  const Bytes data = random_data(6000, 11);
  const struct {
    unsigned final_code;
    int width;
  } cases[] = {{1, 9},    {254, 9},   {255, 9},   {256, 10}, {767, 10},
               {768, 11}, {1791, 11}, {1792, 12}, {3839, 12}};
  for (const auto& c : cases) {
    const std::size_t n = prefix_with_final_code(data, c.final_code);
    const Bytes packed = pack(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)));
    std::size_t bits = 9;
    for (unsigned k = 1; k < c.final_code; ++k) bits += static_cast<std::size_t>(model_width(k));
    const std::size_t end_at = bits + static_cast<std::size_t>(c.width);
    EXPECT_EQ(packed.size(), (end_at + static_cast<std::size_t>(c.width) + 7) / 8) << c.final_code;
    EXPECT_EQ(code_at(packed, end_at, c.width), kEndCode) << c.final_code;
    // The final data code itself is the code of the string at the end of the input: a root
    // when the last byte missed, so compare it with what the model says.
    EXPECT_EQ(
        code_at(packed, bits, c.width),
        model_codes(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n))).rbegin()[1].value);
    // The padding above the end code is zero.
    const std::size_t used = end_at + static_cast<std::size_t>(c.width);
    if (used % 8 != 0) {
      EXPECT_EQ(packed.back() >> (used % 8), 0) << c.final_code;
    }
  }
}

TEST_P(LzwPack, WidthStepsAtEntries512And1024And2048) {
  const Bytes data = random_data(6000, 12);
  const Bytes packed = pack(data);
  // Data code 255 creates entry 512 and is still 9 bits; 256 is 10 bits, and so on.
  std::size_t bit = 9;
  for (unsigned k = 1; k <= 1793; ++k) {
    const int width = model_width(k);
    const unsigned code = code_at(packed, bit, width);
    EXPECT_LT(code, 258 + k - 1) << "data code " << k << " read at " << width << " bits";
    EXPECT_NE(code, kClearCode);
    EXPECT_NE(code, kEndCode);
    bit += static_cast<std::size_t>(width);
  }
  EXPECT_EQ(model_codes(data)[255].width, 9);
  EXPECT_EQ(model_codes(data)[256].width, 10);
}

// Random data fills the dictionary every 3840 codes: data code 3839 and the clear code are 12
// bits wide, the next code is the 9-bit root of the byte that missed.
TEST_P(LzwPack, FullDictionaryClearsAgainAndAgain) {
  const Bytes data = random_data(40000, 13);
  const Bytes packed = pack(data);
  ASSERT_EQ(packed, model_bits(model_codes(data)));
  EXPECT_EQ(code_at(packed, 0, 9), kClearCode);
  EXPECT_EQ(code_at(packed, 9, 9), data[0]);
  std::size_t clears = 0;
  const std::vector<Code> codes = model_codes(data);
  for (std::size_t i = 1; i + 1 < codes.size(); ++i) {
    if (codes[i].value != kClearCode) continue;
    ++clears;
    EXPECT_EQ(codes[i].width, 12);
    EXPECT_EQ(codes[i - 1].width, 12);
    EXPECT_LT(codes[i + 1].value, 256u);
    EXPECT_EQ(codes[i + 1].width, 9);
  }
  EXPECT_GE(clears, 5u);
  // Each clear follows exactly 3839 data codes.
  std::size_t since = 0;
  for (std::size_t i = 1; i < codes.size(); ++i) {
    if (codes[i].value == kClearCode) {
      EXPECT_EQ(since, 3839u);
      since = 0;
    } else if (codes[i].value != kEndCode) {
      ++since;
    }
  }
}

// The clear code's next code is the byte that missed when the dictionary was found full; when the
// input ends right there, that root is the final code, at 9 bits, then the end code at 9 bits.
TEST_P(LzwPack, InputEndingRightAfterAClearCode) {
  const Bytes data = random_data(30000, 14);
  const Bytes input = prefix(data, prefix_with_final_code(data, 1, 2));
  const Bytes packed = pack(input);
  const std::vector<Code> codes = model_codes(input);
  EXPECT_EQ(packed, model_bits(codes));
  EXPECT_EQ(codes.rbegin()[1], (Code{input.back(), 9}));
  EXPECT_EQ(codes.rbegin()[0], (Code{kEndCode, 9}));
}

// The writer holds codes until one would start at byte 1020 or 1021, then writes the bytes before
// it; the stream must equal the unbuffered one whatever the widths, in exactly those pieces.
TEST(CodeStream, BufferBoundaryGivesTheUnbufferedStream) {
  const struct {
    const char* name;
    std::vector<int> widths;  // repeated
  } cases[] = {{"9", {9}}, {"10", {10}}, {"11", {11}}, {"12", {12}}, {"mixed", {9, 12, 11, 10, 12, 9, 9}}};
  for (const auto& c : cases) {
    std::mt19937 random(1);
    std::vector<Code> codes;
    std::vector<std::size_t> pieces;
    std::size_t held = 0;  // bits in the writer's buffer, simulated
    for (int i = 0; i < 6000; ++i) {
      const int width = c.widths[static_cast<std::size_t>(i) % c.widths.size()];
      codes.push_back({static_cast<unsigned>(random()) & ((1u << width) - 1), width});
      if (held / 8 >= 1020) {
        pieces.push_back(held / 8);
        held %= 8;
      }
      held += static_cast<std::size_t>(width);
    }
    pieces.push_back((held + 7) / 8);
    RecordingSink packed;
    auto io = std::make_unique<PackerIo>();
    io->packed_sink = &packed;
    for (const Code& code : codes)
      put_code(*io, static_cast<std::uint16_t>(code.value), static_cast<std::uint16_t>(code.width));
    flush_codes(*io);
    EXPECT_FALSE(io->write_failed);
    EXPECT_EQ(packed.bytes(), model_bits(codes)) << c.name;
    EXPECT_EQ(packed.pieces(), pieces) << c.name;
    if (std::string(c.name) == "mixed") {
      EXPECT_EQ(std::set<std::size_t>(pieces.begin(), pieces.end() - 1), (std::set<std::size_t>{1020, 1021}));
    }
  }
}

// A code wider than its width passes only its low bits.
TEST(CodeStream, OnlyTheLowWidthBitsOfACodeAreStored) {
  RecordingSink packed;
  auto io = std::make_unique<PackerIo>();
  io->packed_sink = &packed;
  put_code(*io, 0xFFFF, 9);
  put_code(*io, 0, 9);
  flush_codes(*io);
  EXPECT_EQ(packed.bytes(), (Bytes{0xFF, 0x01, 0x00}));
}

// A source whose reads deliver only part of a buffer gives the same stream: a first read of a
// few bytes, or every read of a few.
TEST_P(LzwPack, ShortReadsGiveTheSameStream) {
  const Bytes data = text_data(5000, 3);
  const Bytes whole = pack(data);
  for (std::size_t preload : {1, 2, 7, 100, 1023}) EXPECT_EQ(pack(data, preload), whole) << preload;
  for (std::size_t piece : {1, 3, 47, 1000, 1023}) EXPECT_EQ(pack(data, 0, piece), whole) << piece;
}

// A source with a buffer of its own: it shows up to `view_size` bytes in place, and every
// `read_every`-th time shows nothing, so that the next bytes come by a read of up to 1024; a read
// at `fail_at` fails. It checks that exactly the bytes shown are taken.
class ViewingSource : public ByteSource {
 public:
  ViewingSource(const Bytes& data, std::size_t view_size, int read_every, std::size_t fail_at = SIZE_MAX)
      : data_(data), view_size_(view_size), read_every_(read_every), fail_at_(fail_at) {}
  std::ptrdiff_t read(std::span<std::uint8_t> into) override {
    EXPECT_EQ(shown_, 0u) << "a read before the bytes shown were taken";
    if (position_ >= fail_at_) return -1;
    const std::size_t count = std::min({into.size(), data_.size() - position_, std::size_t{1024}});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, into.begin());
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  std::span<const std::uint8_t> view(std::size_t most) override {
    EXPECT_EQ(shown_, 0u) << "a view before the bytes shown were taken";
    ++views_;
    if (position_ >= fail_at_ || (read_every_ > 0 && views_ % read_every_ == 0)) return {};
    shown_ = std::min({most, view_size_, data_.size() - position_});
    return std::span(data_).subspan(position_, shown_);
  }
  void take(std::size_t count) override {
    EXPECT_EQ(count, shown_) << "the packer took other than all it was shown";
    position_ += count;
    shown_ = 0;
  }
  std::size_t position() const { return position_; }

 private:
  const Bytes& data_;
  std::size_t view_size_;
  int read_every_;
  std::size_t fail_at_;
  std::size_t position_ = 0;
  std::size_t shown_ = 0;
  int views_ = 0;
};

// Packs `source` into `sink` with fresh records; the stream side as the pass left it.
std::unique_ptr<PackerIo> pack_through(ByteSource& source, ByteSink& sink) {
  auto state = std::make_unique<PackerState>();
  auto io = std::make_unique<PackerIo>();
  io->source = &source;
  io->packed_sink = &sink;
  EXPECT_TRUE(lzw_pack(*state, *io));
  return io;
}

// Bytes taken where they lie in the source's buffer, in pieces of any size, with reads between
// them, give the stream that reads alone give; a read that fails among them is recorded, and a
// failed write stops the taking.
TEST_P(LzwPack, BytesTakenInPlaceGiveTheSameStream) {
  const Bytes text = text_data(120000, 8);
  const Bytes random = random_data(40000, 9);
  for (const Bytes* data : {&text, &random}) {
    const Bytes whole = pack(*data);
    for (std::size_t view_size : {1, 5, 1000, 4097, 100000}) {
      for (int read_every : {0, 2, 5}) {
        ViewingSource source(*data, view_size, read_every);
        RecordingSink packed;
        EXPECT_FALSE(pack_through(source, packed)->read_failed);
        EXPECT_EQ(packed.bytes(), whole) << "views of " << view_size << ", a read every " << read_every;
        EXPECT_EQ(source.position(), data->size());
      }
    }
  }

  ViewingSource failing(text, 3000, 0, 50000);
  RecordingSink packed;
  EXPECT_TRUE(pack_through(failing, packed)->read_failed);

  ViewingSource refused(random, 3000, 0);
  RecordingSink refusing(2);
  EXPECT_TRUE(pack_through(refused, refusing)->write_failed);
  EXPECT_LT(refused.position(), 12000u) << "the packer took on after the write failed";
}

// Only a read that delivers nothing ends the input; a later call reads again.
TEST(ByteSource, ShortReadIsNotTheEnd) {
  ScriptedSource source;
  for (const char* piece : {"", "ab", "", "c", "defgh", ""}) source.add(bytes_of(piece));
  auto io = std::make_unique<PackerIo>();
  io->source = &source;
  Bytes seen;
  int ends = 0;
  for (int k = 0; k < 6; ++k) {
    int byte;
    while ((byte = next_byte(*io)) != kEndOfInput) seen.push_back(static_cast<std::uint8_t>(byte));
    ++ends;
  }
  EXPECT_EQ(seen, bytes_of("abcdefgh"));
  EXPECT_EQ(ends, 6);
  EXPECT_FALSE(io->read_failed);
}

// A read that fails is not the end of the input: the pass must be able to tell, and nothing is
// read after it.
TEST(ByteSource, FailedReadIsRecorded) {
  ScriptedSource source;
  source.add(bytes_of("ab"));
  source.add(std::nullopt);
  source.add(bytes_of("cd"));
  auto io = std::make_unique<PackerIo>();
  io->source = &source;
  EXPECT_EQ(next_byte(*io), 'a');
  EXPECT_EQ(next_byte(*io), 'b');
  EXPECT_EQ(next_byte(*io), kEndOfInput);
  EXPECT_TRUE(io->read_failed);
  EXPECT_EQ(next_byte(*io), kEndOfInput);
}

// A write that fails is recorded, and the source is not read on after it.
TEST(CodeStream, FailedWriteIsRecorded) {
  const Bytes data = random_data(50000, 4);
  ScriptedSource source;
  for (std::size_t at = 0; at < data.size(); at += 1024) {
    source.add(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + 1024))));
  }
  RecordingSink packed(2);
  auto state = std::make_unique<PackerState>();
  auto io = std::make_unique<PackerIo>();
  io->source = &source;
  io->packed_sink = &packed;
  EXPECT_TRUE(lzw_pack(*state, *io));
  EXPECT_TRUE(io->write_failed);
  EXPECT_FALSE(io->read_failed);
  EXPECT_EQ(packed.pieces().size(), 2u);
  EXPECT_GT(source.read(io->in_buffer), 0) << "the packer read on after the write failed";
}

TEST(LzwPack, NoDictionaryBlockWritesNothing) {
  const Bytes data = bytes_of("ABABABA");
  SpanSource source(data);
  RecordingSink packed;
  auto state = std::make_unique<PackerState>();
  auto io = std::make_unique<PackerIo>();
  io->source = &source;
  io->packed_sink = &packed;
  refuse_dictionary_block = true;
  const bool done = lzw_pack(*state, *io);
  refuse_dictionary_block = false;
  EXPECT_FALSE(done);
  EXPECT_TRUE(packed.bytes().empty());
}

// The packed store goes with the run when the dictionary cannot be had.
TEST(PackingPass, NoDictionaryBlockEndsTheRunWithNotEnoughMemory) {
  struct Store : MemoryPackedStore {
    int discarded = 0;
    void discard() override {
      ++discarded;
      MemoryPackedStore::discard();
    }
  };
  const Bytes data = bytes_of("ABABABA");
  MemoryInput source(data);
  Store store;
  SwitchSet switches;
  switches.pack_on = 1;
  ConsoleTranscript console;
  refuse_dictionary_block = true;
  const Status status = packing_pass(source, store, switches, "SOURCE.BIN", console);
  refuse_dictionary_block = false;
  EXPECT_EQ(status, Status::no_memory);
  EXPECT_EQ(result_of(status), 8);
  EXPECT_EQ(console.all(), "\nInvoking LZW compression...\n\nNot enough memory!");
  EXPECT_EQ(store.discarded, 1);
  EXPECT_TRUE(store.bytes().empty());
}

// After packing, the dictionary finds every entry the model made, in the home part or, for text
// whose pairs compete for slots, in the overflow part, and nothing the model did not make.
TEST_P(LzwPack, DictionaryFindsEveryEntryAndNothingElse) {
  std::size_t spilled = 0;  // entries in the overflow part, which the detours made
  for (Bytes data : {prose_data(20000, 5), text_data(40000, 6), random_data(6000, 7)}) {
    data.resize(prefix_with_final_code(data, 3800));
    std::map<std::pair<unsigned, unsigned>, unsigned> entries;
    const std::vector<Code> codes = model_codes(data, nullptr, &entries);
    ASSERT_EQ(std::count(codes.begin(), codes.end(), Code{kClearCode, 12}), 0)
        << "the data must not fill the dictionary";
    ASSERT_GT(entries.size(), 2500u);
    SpanSource source(data);
    VectorSink packed;
    auto state = std::make_unique<PackerState>();
    auto io = std::make_unique<PackerIo>();
    io->source = &source;
    io->packed_sink = &packed;
    ASSERT_TRUE(lzw_pack(*state, *io));
    EXPECT_EQ(state->next_code, kFirstFreeCode + entries.size());
    const auto& overflow = state->dictionary->overflow;
    spilled += static_cast<std::size_t>(
        std::count_if(overflow.begin(), overflow.end(), [](std::uint32_t word) { return word != 0; }));
    for (const auto& [key, code] : entries) {
      const ChildLink found =
          find_child(*state, static_cast<std::uint16_t>(key.first), static_cast<std::uint8_t>(key.second));
      ASSERT_EQ(found.code, code) << "parent " << key.first << " byte " << key.second;
    }
    // Every other pair of the parents that occur, and of a few that do not.
    std::set<unsigned> parents = {0, 255, 257, 4095};
    for (const auto& entry : entries) parents.insert(entry.first.first);
    for (unsigned parent : parents) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        if (entries.count({parent, byte}) != 0) continue;
        const ChildLink missing =
            find_child(*state, static_cast<std::uint16_t>(parent), static_cast<std::uint8_t>(byte));
        ASSERT_EQ(missing.code, kNoCode) << "parent " << parent << " byte " << byte;
      }
    }
  }
  EXPECT_GT(spilled, 100u);
}

std::uint64_t fnv1a(const Bytes& bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  return hash;
}

// The packed bytes of larger inputs, as recorded from a build known to be right (it matches the
// model above): long stretches of each kind of data, many clears, both loops and their hand-overs.
// QUIL_GOLDEN_RECORD=1 prints the values after a deliberate change of the output.
TEST_P(LzwPack, PackedBytesAreUnchanged) {
  Bytes mixed;
  for (unsigned part = 0; part < 40; ++part) {
    const Bytes piece =
        part % 3 == 2 ? random_data(20000 + 311 * part, part) : prose_data(50000 + 977 * part, part);
    mixed.insert(mixed.end(), piece.begin(), piece.end());
  }
  const struct {
    const char* name;
    Bytes data;
    std::uint64_t hash;
  } cases[] = {
      {"prose", prose_data(3 << 20, 21), 0x28776432B5F5A728ull},
      {"text", text_data(2 << 20, 22), 0x4C5774B3E4E74DFEull},
      {"random", random_data(1 << 20, 23), 0xB979552C3AA9DB41ull},
      {"mixed", mixed, 0x557BD3FB4207E50Cull},
  };
  for (const auto& c : cases) {
    const Bytes packed = pack(c.data);
    if (std::getenv("QUIL_GOLDEN_RECORD") != nullptr)
      std::printf("%s 0x%016llXull %zu\n", c.name, static_cast<unsigned long long>(fnv1a(packed)),
                  packed.size());
    EXPECT_EQ(fnv1a(packed), c.hash) << c.name;
  }
}

// ---- the unpacker -----------------------------------------------------------------------------

struct Unpacked {
  UnpackResult result;
  Bytes data;
};

// Feeds `packed` in pieces of the given sizes (cycled), then finishes.
Unpacked unpack(const Bytes& packed, const std::vector<std::size_t>& pieces = {1 << 20}) {
  auto unpacker = std::make_unique<LzwUnpacker>();
  Unpacked out{UnpackResult::ok, {}};
  const auto emit = [&](std::span<const std::uint8_t> bytes) {
    out.data.insert(out.data.end(), bytes.begin(), bytes.end());
  };
  std::size_t at = 0;
  for (std::size_t i = 0; at < packed.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], packed.size() - at);
    out.result = unpacker->feed(std::span(packed).subspan(at, n), emit);
    at += n;
    if (out.result != UnpackResult::ok) return out;
  }
  out.result = unpacker->finish();
  return out;
}

TEST(LzwUnpack, RoundTripsOverSizesKindsAndPieces) {
  std::vector<Bytes> inputs = {{}, bytes_of("A"), bytes_of("ABABABA"), Bytes(10, 'A')};
  for (std::size_t size : {2, 255, 256, 511, 512, 1000, 1021, 4095, 4096, 9000, 50000, 200000}) {
    inputs.push_back(random_data(size, static_cast<unsigned>(size) + 1));
    inputs.push_back(text_data(size, static_cast<unsigned>(size) + 1));
    inputs.push_back(Bytes(size, 0));
  }
  const std::vector<std::vector<std::size_t>> piece_plans = {{1 << 20}, {1}, {3, 1, 7, 1024, 2}};
  for (const Bytes& input : inputs) {
    const Bytes packed = pack(input);
    for (const auto& pieces : piece_plans) {
      const Unpacked out = unpack(packed, pieces);
      ASSERT_EQ(out.result, UnpackResult::ok) << input.size();
      ASSERT_EQ(out.data, input) << input.size();
    }
  }
}

// The narrower end code after data code 255, 767 and 1791 (and its neighbours), also right after
// later clears.
TEST(LzwUnpack, RoundTripsAtEveryWidthStep) {
  const Bytes fresh = random_data(6000, 21);
  const Bytes after_clears = random_data(20000, 22);
  for (unsigned k : {1u, 254u, 255u, 256u, 766u, 767u, 768u, 1790u, 1791u, 1792u, 3838u, 3839u}) {
    for (const auto& [data, clears] : {std::pair{&fresh, 0u}, std::pair{&after_clears, 2u}}) {
      const std::size_t n = prefix_with_final_code(*data, k, clears);
      const Bytes input(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(n));
      const Unpacked out = unpack(pack(input), {5});
      EXPECT_EQ(out.result, UnpackResult::ok) << k;
      EXPECT_EQ(out.data, input) << k;
    }
  }
}

TEST(LzwUnpack, EachKindOfError) {
  const Bytes good = pack(bytes_of("ABABABA"));  // 256 65 66 258 260 257
  Bytes extra_byte = good;
  extra_byte.push_back(0);
  Bytes padding_bit = good;
  padding_bit.back() |= 0x80;  // 54 bits: bits 6 and 7 of the last byte are padding
  // clang-format off
  const struct {
    const char* name;
    Bytes packed;
    UnpackResult expected;
  } cases[] = {
      {"empty", {}, UnpackResult::truncated},
      {"no clear code", model_bits({{65, 9}, {kEndCode, 9}}), UnpackResult::no_clear_code},
      {"code not yet defined", model_bits({{kClearCode, 9}, {65, 9}, {259, 9}, {kEndCode, 9}}), UnpackResult::undefined_code},
      {"entry code first", model_bits({{kClearCode, 9}, {258, 9}, {kEndCode, 9}}), UnpackResult::undefined_code},
      {"clear before full", model_bits({{kClearCode, 9}, {65, 9}, {kClearCode, 9}, {65, 9}, {kEndCode, 9}}), UnpackResult::undefined_code},
      {"no end code", model_bits({{kClearCode, 9}, {65, 9}, {66, 9}}), UnpackResult::truncated},
      {"last byte missing", Bytes(good.begin(), good.end() - 1), UnpackResult::truncated},
      {"extra byte", extra_byte, UnpackResult::data_after_end},
      {"padding bit", padding_bit, UnpackResult::data_after_end},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>{1 << 20}, std::vector<std::size_t>{1}}) {
      EXPECT_EQ(unpack(c.packed, pieces).result, c.expected) << c.name;
    }
  }
}

// After data code 3839 the dictionary is full: only a clear or the end code may follow.
TEST(LzwUnpack, DataCodeAfterFullDictionaryIsAnError) {
  const Bytes data = random_data(20000, 23);
  std::vector<Code> codes = model_codes(data);
  std::size_t clear = 0;
  for (std::size_t i = 1; i < codes.size() && clear == 0; ++i)
    if (codes[i].value == kClearCode) clear = i;
  ASSERT_NE(clear, 0u);
  codes[clear] = {65, 12};
  EXPECT_EQ(unpack(model_bits(codes)).result, UnpackResult::undefined_code);
}

TEST(LzwUnpack, ErrorSticks) {
  auto unpacker = std::make_unique<LzwUnpacker>();
  int emitted = 0;
  const auto emit = [&](std::span<const std::uint8_t>) { ++emitted; };
  const Bytes bad = model_bits({{65, 9}, {kEndCode, 9}});
  EXPECT_EQ(unpacker->feed(bad, emit), UnpackResult::no_clear_code);
  EXPECT_EQ(unpacker->feed(pack(bytes_of("A")), emit), UnpackResult::no_clear_code);
  EXPECT_EQ(unpacker->finish(), UnpackResult::no_clear_code);
  EXPECT_EQ(emitted, 0);
}

// Garbage and damaged streams end in a result, never a crash or a hang.
TEST(LzwUnpack, DamagedStreamsEndInAResult) {
  const Bytes good = pack(text_data(20000, 9));
  std::mt19937 random(4);
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = good;
    for (int flips = 0; flips < 3; ++flips)
      damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    if (round % 3 == 0) damaged.resize(random() % damaged.size());
    const Unpacked out = unpack(damaged, {static_cast<std::size_t>(1 + random() % 100)});
    (void)out;
  }
  for (int round = 0; round < 50; ++round) {
    Bytes garbage = random_data(5000, static_cast<unsigned>(round) + 100);
    garbage[0] = 0x00;
    garbage[1] = static_cast<std::uint8_t>(garbage[1] | 1);  // a clear code first
    EXPECT_NE(unpack(garbage).result, UnpackResult::ok);
  }
}

}  // namespace
}  // namespace quil::test
