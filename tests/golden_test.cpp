// Pins the exact bytes of whole runs: every volume and the console output of a fixed set of
// inputs and switch combinations, as hashes recorded from a build known to be right. Any change
// to the encoder, the writer or the platform layer that alters a single byte shows up here.
//
// To record the values after a deliberate change of the output (never to silence a failure):
//   QUIL_GOLDEN_RECORD=1 ./golden_test
// prints the table rows to paste below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

// The input is written under this name in each scratch directory, passed to quil as the first
// argument, and skipped by hash_volumes so that the source itself is not hashed. Names of the
// other files are hashed along with their bytes, so renaming the source can change the golden
// values.
constexpr char kSourceName[] = "sample.dat";
// Keystrokes for the password prompts: the same word twice, each ended by a carriage return as a
// terminal would send it. They are supplied only when the switches contain /P; other runs get
// empty input.
constexpr char kPasswordKeys[] = "secret\rsecret\r";

// 64-bit FNV-1a over `size` bytes, continuing from `hash`. Because the running value is passed in
// and returned, calls can be chained: hashing A and then B from that result equals hashing A and B
// joined. A size of zero returns `hash` unchanged, and `data` is not read.
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
  // Read as unsigned so that a byte such as 0xFF enters the XOR as 255. A signed char would be
  // sign-extended and flip the upper 56 bits of the hash as well.
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    // XOR before multiply is what makes this FNV-1a; FNV-1 does it the other way round. Swapping
    // the two lines would invalidate the hashes in the table.
    hash ^= bytes[i];
    // The product wraps modulo 2^64, which is well defined for an unsigned type and is part of the
    // algorithm.
    hash *= 0x100000001B3ull;
  }
  return hash;
}
// The standard FNV offset basis. It is also the hash of no data at all, which is why it stands as
// the volume hash in the three table rows with status 111: those runs left no file beside the
// source.
constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

// Text-like input: words and line ends from a fixed generator, so that LZW has something to find.
std::string text_bytes(std::size_t size) {
  // Sixteen entries, matching the `& 15` below that picks one. A word added, removed or moved
  // changes the generated text and with it the recorded hashes of the text inputs.
  static const char* const words[] = {"int",    "return", "static", "const", "struct", "#include",
                                      "void",   "char",   "{",      "}",     "(x);",   "0x7F",
                                      "define", "/*",     "*/",     "size_t"};
  std::string out;
  // The fixed seed makes a shorter text a prefix of a longer one: text-47, text-48 and text-49
  // differ only in where they are cut off.
  std::uint32_t state = 12345;
  while (out.size() < size) {
    // A linear congruential step modulo 2^32. The lowest bits of such a generator repeat after
    // very few steps, so the choices below use bits 16 to 19 and 8 to 10 instead. The first step
    // turns 12345 into 3554416254 (0xD3DC167E).
    state = state * 1103515245u + 12345u;
    // For the first state, 0xD3DC167E, the shifted value ends in 0xC, so words[12], "define",
    // comes first.
    out += words[(state >> 16) & 15];
    // Three bits decide the separator, and one of their eight values gives a line end. In the
    // first state they are 6, so a space follows and the text begins "define ".
    out += ((state >> 8) & 7) == 0 ? "\n" : " ";
  }
  // Whole words are appended, so the loop may overshoot; this cuts the last one to reach the exact
  // size. For size 0 the loop never runs and the result is empty.
  out.resize(size);
  return out;
}

// One generated source file, described by kind and size only. The content is built again on each
// call of bytes() and not stored.
struct Input {
  std::string kind;
  std::size_t size;
  // A kind other than "random" yields text, without an error. The seed 7 is as much a part of the
  // golden values as the size is.
  std::string bytes() const { return kind == "random" ? random_bytes(size, 7) : text_bytes(size); }
  // First part of the table key, such as "text-47". The test appends the joined switches to it, so
  // its format must match the rows in goldens().
  std::string key() const { return kind + "-" + std::to_string(size); }
};

// Builds the 14 inputs that every switch set is run with: all sizes of random bytes, then the same
// sizes of text. Recording prints its rows in this order, so pasted rows keep the layout of the
// table.
std::vector<Input> inputs() {
  std::vector<Input> out;
  for (const char* kind : {"random", "text"}) {
    // For size 0 both kinds give the same empty file, so their rows agree within each switch set.
    // A size added here needs a row for each kind under every switch set, or the test reports
    // missing values.
    for (std::size_t size : {0, 1, 47, 48, 49, 1000, 100000}) out.push_back({kind, size});
  }
  return out;
}

// What is compared for one run. The field order matters: the table rows, the value built in the
// test and the printed record all list volumes, console and status by position.
struct Golden {
  // Result of hash_volumes, covering names, lengths and contents together. A mismatch therefore
  // tells that something in the file set changed, but not which file.
  std::uint64_t volumes;
  // Hash of the console output, taken after the password mask has been evened out for runs with
  // /P.
  std::uint64_t console;
  // The expected exit status, which need not be 0: failing runs are pinned too, such as
  // "random-100000 /N /S2" with 111.
  int status;
};

// Key: input kind and size, then the switches as typed.
const std::map<std::string, Golden>& goldens() {
  // Built once, on the first call, and returned by reference. The test depends on that: it
  // compares an iterator from one goldens() call with end() from another, which is valid only
  // because both refer to the same map. The 196 rows are 14 inputs times 14 switch sets. Keys must
  // be unique, since a map keeps just one of two rows with the same key.
  static const std::map<std::string, Golden> table = {
      // GOLDEN TABLE BEGIN
      {"random-0", {0x5E05C292AC54BACFull, 0x755734980896FF60ull, 0}},
      {"random-1", {0x1B18B3832726437Full, 0x755734980896FF60ull, 0}},
      {"random-47", {0x844175620202C430ull, 0x755734980896FF60ull, 0}},
      {"random-48", {0xC6F161C5C1E0F086ull, 0x755734980896FF60ull, 0}},
      {"random-49", {0x63FF3108C430D3B0ull, 0x755734980896FF60ull, 0}},
      {"random-1000", {0x3BB448A290AD1450ull, 0x755734980896FF60ull, 0}},
      {"random-100000", {0x19F31020A482E4BFull, 0x755734980896FF60ull, 0}},
      {"text-0", {0x5E05C292AC54BACFull, 0x755734980896FF60ull, 0}},
      {"text-1", {0xB81435DF8283CD1Bull, 0x755734980896FF60ull, 0}},
      {"text-47", {0x456AF2E419AD62EFull, 0x755734980896FF60ull, 0}},
      {"text-48", {0x201BC3711F7FDF95ull, 0x755734980896FF60ull, 0}},
      {"text-49", {0xF8535CA781D43026ull, 0x755734980896FF60ull, 0}},
      {"text-1000", {0x255FA0F5F9D67AB0ull, 0x755734980896FF60ull, 0}},
      {"text-100000", {0x3BB06714F8607131ull, 0x755734980896FF60ull, 0}},
      {"random-0 /N", {0x6AF1285027FEF2D1ull, 0x755734980896FF60ull, 0}},
      {"random-1 /N", {0xD71F345FE20155E2ull, 0x755734980896FF60ull, 0}},
      {"random-47 /N", {0xCED2AE74C9F84A9Bull, 0x755734980896FF60ull, 0}},
      {"random-48 /N", {0x5D9580E486B14AA5ull, 0x755734980896FF60ull, 0}},
      {"random-49 /N", {0x3F0CDEECDCB742C2ull, 0x755734980896FF60ull, 0}},
      {"random-1000 /N", {0x76872BCF1A3F6CCFull, 0x755734980896FF60ull, 0}},
      {"random-100000 /N", {0xB88E2D3A3AEBB821ull, 0x755734980896FF60ull, 0}},
      {"text-0 /N", {0x6AF1285027FEF2D1ull, 0x755734980896FF60ull, 0}},
      {"text-1 /N", {0x90F51D9654942275ull, 0x755734980896FF60ull, 0}},
      {"text-47 /N", {0x7F224618AFE7B59Dull, 0x755734980896FF60ull, 0}},
      {"text-48 /N", {0xEC9B0E520D144726ull, 0x755734980896FF60ull, 0}},
      {"text-49 /N", {0xCA8FEBBCED363C31ull, 0x755734980896FF60ull, 0}},
      {"text-1000 /N", {0xCD887443D9946C18ull, 0x755734980896FF60ull, 0}},
      {"text-100000 /N", {0xF884206943129701ull, 0x755734980896FF60ull, 0}},
      {"random-0 /R", {0xA9DC3A21091D556Bull, 0x755734980896FF60ull, 0}},
      {"random-1 /R", {0x8919518A9B538EBFull, 0x755734980896FF60ull, 0}},
      {"random-47 /R", {0x9A1D068CB587CCB6ull, 0x755734980896FF60ull, 0}},
      {"random-48 /R", {0xA1A81895AC732986ull, 0x755734980896FF60ull, 0}},
      {"random-49 /R", {0x08082E7B041BA090ull, 0x755734980896FF60ull, 0}},
      {"random-1000 /R", {0xC348009657A2CD1Eull, 0x755734980896FF60ull, 0}},
      {"random-100000 /R", {0xA8CDF09A4433CF7Dull, 0x755734980896FF60ull, 0}},
      {"text-0 /R", {0xA9DC3A21091D556Bull, 0x755734980896FF60ull, 0}},
      {"text-1 /R", {0xD36FA16B68132093ull, 0x755734980896FF60ull, 0}},
      {"text-47 /R", {0x4BCC7BDBDF9B27FDull, 0x755734980896FF60ull, 0}},
      {"text-48 /R", {0x248DEAD39F891D61ull, 0x755734980896FF60ull, 0}},
      {"text-49 /R", {0xDDDDBD0F2DFA2AC2ull, 0x755734980896FF60ull, 0}},
      {"text-1000 /R", {0x886A8088BBFBE53Eull, 0x755734980896FF60ull, 0}},
      {"text-100000 /R", {0xE1F03F580780C093ull, 0x755734980896FF60ull, 0}},
      {"random-0 /S3", {0x5E05C292AC54BACFull, 0x755734980896FF60ull, 0}},
      {"random-1 /S3", {0x1B18B3832726437Full, 0x755734980896FF60ull, 0}},
      {"random-47 /S3", {0x844175620202C430ull, 0x755734980896FF60ull, 0}},
      {"random-48 /S3", {0xC6F161C5C1E0F086ull, 0x755734980896FF60ull, 0}},
      {"random-49 /S3", {0x63FF3108C430D3B0ull, 0x755734980896FF60ull, 0}},
      {"random-1000 /S3", {0x48F18F4D06F30255ull, 0x703845791E28B49Dull, 0}},
      {"random-100000 /S3", {0x40164FB6DB3A16B9ull, 0xDAD72EEBC41DB776ull, 0}},
      {"text-0 /S3", {0x5E05C292AC54BACFull, 0x755734980896FF60ull, 0}},
      {"text-1 /S3", {0xB81435DF8283CD1Bull, 0x755734980896FF60ull, 0}},
      {"text-47 /S3", {0x456AF2E419AD62EFull, 0x755734980896FF60ull, 0}},
      {"text-48 /S3", {0x201BC3711F7FDF95ull, 0x755734980896FF60ull, 0}},
      {"text-49 /S3", {0xF8535CA781D43026ull, 0x755734980896FF60ull, 0}},
      {"text-1000 /S3", {0x5C970E8D75F43FADull, 0x703845791E28B49Dull, 0}},
      {"text-100000 /S3", {0x7000ED31ECAB5C9Full, 0xDAD72EEBC41DB776ull, 0}},
      {"random-0 /S1K", {0x5E05C292AC54BACFull, 0x755734980896FF60ull, 0}},
      {"random-1 /S1K", {0x1B18B3832726437Full, 0x755734980896FF60ull, 0}},
      {"random-47 /S1K", {0x844175620202C430ull, 0x755734980896FF60ull, 0}},
      {"random-48 /S1K", {0xC6F161C5C1E0F086ull, 0x755734980896FF60ull, 0}},
      {"random-49 /S1K", {0x63FF3108C430D3B0ull, 0x755734980896FF60ull, 0}},
      {"random-1000 /S1K", {0x845FFD8C87FA4371ull, 0x9960CEB894C729A3ull, 0}},
      {"random-100000 /S1K", {0xC0881AC2F2A974FFull, 0xEC7C3E5BEFDC0545ull, 0}},
      {"text-0 /S1K", {0x5E05C292AC54BACFull, 0x755734980896FF60ull, 0}},
      {"text-1 /S1K", {0xB81435DF8283CD1Bull, 0x755734980896FF60ull, 0}},
      {"text-47 /S1K", {0x456AF2E419AD62EFull, 0x755734980896FF60ull, 0}},
      {"text-48 /S1K", {0x201BC3711F7FDF95ull, 0x755734980896FF60ull, 0}},
      {"text-49 /S1K", {0xF8535CA781D43026ull, 0x755734980896FF60ull, 0}},
      {"text-1000 /S1K", {0x25B9F56A0CA00E89ull, 0x9960CEB894C729A3ull, 0}},
      {"text-100000 /S1K", {0x5368B4055F919199ull, 0xEC7C3E5BEFDC0545ull, 0}},
      {"random-0 /N /S2", {0x6AF1285027FEF2D1ull, 0x755734980896FF60ull, 0}},
      {"random-1 /N /S2", {0xD71F345FE20155E2ull, 0x755734980896FF60ull, 0}},
      {"random-47 /N /S2", {0xCED2AE74C9F84A9Bull, 0x755734980896FF60ull, 0}},
      {"random-48 /N /S2", {0x5D9580E486B14AA5ull, 0x755734980896FF60ull, 0}},
      {"random-49 /N /S2", {0x3F0CDEECDCB742C2ull, 0x755734980896FF60ull, 0}},
      {"random-1000 /N /S2", {0xF773644CF23673A1ull, 0x161E573F5B5DCE00ull, 0}},
      {"random-100000 /N /S2", {0xCBF29CE484222325ull, 0xFB52753383AD1821ull, 111}},
      {"text-0 /N /S2", {0x6AF1285027FEF2D1ull, 0x755734980896FF60ull, 0}},
      {"text-1 /N /S2", {0x90F51D9654942275ull, 0x755734980896FF60ull, 0}},
      {"text-47 /N /S2", {0x7F224618AFE7B59Dull, 0x755734980896FF60ull, 0}},
      {"text-48 /N /S2", {0xEC9B0E520D144726ull, 0x755734980896FF60ull, 0}},
      {"text-49 /N /S2", {0xCA8FEBBCED363C31ull, 0x755734980896FF60ull, 0}},
      {"text-1000 /N /S2", {0x3C99B1BCBD0F90DAull, 0x161E573F5B5DCE00ull, 0}},
      {"text-100000 /N /S2", {0xCBF29CE484222325ull, 0xFB52753383AD1821ull, 111}},
      {"random-0 /r /n /s3", {0xA9DC3A21091D556Bull, 0x755734980896FF60ull, 0}},
      {"random-1 /r /n /s3", {0x753AA13F4037B6EBull, 0x755734980896FF60ull, 0}},
      {"random-47 /r /n /s3", {0x05442C818E5ADC61ull, 0x755734980896FF60ull, 0}},
      {"random-48 /r /n /s3", {0xF78871397B4630DEull, 0x755734980896FF60ull, 0}},
      {"random-49 /r /n /s3", {0xF201E9D780FE1B7Eull, 0x755734980896FF60ull, 0}},
      {"random-1000 /r /n /s3", {0xED8C2484E662D6F9ull, 0x703845791E28B49Dull, 0}},
      {"random-100000 /r /n /s3", {0xD16A7CB66CD012D7ull, 0xDAD72EEBC41DB776ull, 0}},
      {"text-0 /r /n /s3", {0xA9DC3A21091D556Bull, 0x755734980896FF60ull, 0}},
      {"text-1 /r /n /s3", {0x43DC99C1EAFE390Cull, 0x755734980896FF60ull, 0}},
      {"text-47 /r /n /s3", {0x6DA265923A430AA3ull, 0x755734980896FF60ull, 0}},
      {"text-48 /r /n /s3", {0x8D8BB45178450DD1ull, 0x755734980896FF60ull, 0}},
      {"text-49 /r /n /s3", {0x26C02C4314D24C8Dull, 0x755734980896FF60ull, 0}},
      {"text-1000 /r /n /s3", {0x60E22E9A42F84498ull, 0x703845791E28B49Dull, 0}},
      {"text-100000 /r /n /s3", {0xFA295CF52193E1A1ull, 0xDAD72EEBC41DB776ull, 0}},
      {"random-0 /P", {0x26645050B35DBD67ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-1 /P", {0xC4542AFBFEC967DBull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-47 /P", {0x24BBB00C143DA5A8ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-48 /P", {0x066650DB1B0EF457ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-49 /P", {0xB60D2217284F6681ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-1000 /P", {0xA2CE692FB8C881C2ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-100000 /P", {0xE3DCE05B57D63B61ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-0 /P", {0x26645050B35DBD67ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-1 /P", {0x73D716BF14025E2Dull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-47 /P", {0xB6B08A6D92F407E9ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-48 /P", {0x00CF943F7668AAD2ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-49 /P", {0xB2558BFE4E5ABBADull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-1000 /P", {0xDAB4A1B62CED5C5Bull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-100000 /P", {0x83FCD1C88A4A060Aull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-0 /P /N", {0x8F08FC72FA27B5D9ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-1 /P /N", {0xD1674EFF9914836Eull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-47 /P /N", {0x1562FEF8E42C30DCull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-48 /P /N", {0x65C710438DC9DF4Cull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-49 /P /N", {0x6DBEC8ACA33B4E97ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-1000 /P /N", {0x1A891C6F6F4FAB16ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-100000 /P /N", {0x34FAADAA25B6AEB9ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-0 /P /N", {0x8F08FC72FA27B5D9ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-1 /P /N", {0x82E3722A451E8FCDull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-47 /P /N", {0xBE0939CF5760AE74ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-48 /P /N", {0x3C4C4298F7369371ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-49 /P /N", {0x18C94729ECBE0112ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-1000 /P /N", {0xEE1D59EDCE52D4C6ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-100000 /P /N", {0x3C0FAA4756F16321ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-0 /P /R /S3", {0xA9DC3A21091D556Bull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-1 /P /R /S3", {0xA7B0333D09A69E2Bull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-47 /P /R /S3", {0x7C11B3ABDB775102ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-48 /P /R /S3", {0x40D37AD302EF563Bull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-49 /P /R /S3", {0x8BB4535CBBAFD515ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"random-1000 /P /R /S3", {0x2767BC0C65FD8ADEull, 0x4EAAE873F7EA5B57ull, 0}},
      {"random-100000 /P /R /S3", {0x1D68F3B428E6BFC0ull, 0x1CD26F698DFD5F48ull, 0}},
      {"text-0 /P /R /S3", {0xA9DC3A21091D556Bull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-1 /P /R /S3", {0xB2CB0DBFB17E1289ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-47 /P /R /S3", {0xEFD186AD1FB4F66Full, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-48 /P /R /S3", {0xD99C48123172E476ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-49 /P /R /S3", {0x171D33531001DAD9ull, 0xEBC3FB165CFEF3BEull, 0}},
      {"text-1000 /P /R /S3", {0x3C3A65EDC3334653ull, 0x4EAAE873F7EA5B57ull, 0}},
      {"text-100000 /P /R /S3", {0x0988BA47FA8DDE2Full, 0x1CD26F698DFD5F48ull, 0}},
      {"random-0 /L", {0x5E05C292AC54BACFull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-1 /L", {0x1B18B3832726437Full, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-47 /L", {0x844175620202C430ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-48 /L", {0xC6F161C5C1E0F086ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-49 /L", {0x63FF3108C430D3B0ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-1000 /L", {0x3BB448A290AD1450ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-100000 /L", {0x19F31020A482E4BFull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"text-0 /L", {0x5E05C292AC54BACFull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"text-1 /L", {0xB81435DF8283CD1Bull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"text-47 /L", {0x69C856078B3E3D2Eull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-48 /L", {0x26EA332DFF26605Bull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-49 /L", {0xEEB876C54C6FF8E6ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-1000 /L", {0xE43DA30E2ED66125ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-100000 /L", {0x83CCED5B52ADD520ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"random-0 /L /N", {0x6AF1285027FEF2D1ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-1 /L /N", {0xD71F345FE20155E2ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-47 /L /N", {0xCED2AE74C9F84A9Bull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-48 /L /N", {0x5D9580E486B14AA5ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-49 /L /N", {0x3F0CDEECDCB742C2ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-1000 /L /N", {0x76872BCF1A3F6CCFull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-100000 /L /N", {0xB88E2D3A3AEBB821ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"text-0 /L /N", {0x6AF1285027FEF2D1ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"text-1 /L /N", {0x90F51D9654942275ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"text-47 /L /N", {0xBD698D2E94C17E47ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-48 /L /N", {0x59045238CE3C36E8ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-49 /L /N", {0xA903B9BF92BCD675ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-1000 /L /N", {0x7FB9DBDFFFD90BC9ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-100000 /L /N", {0xD2FBB18AF80B8B76ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"random-0 /L /R /S1K", {0xA9DC3A21091D556Bull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-1 /L /R /S1K", {0x8919518A9B538EBFull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-47 /L /R /S1K", {0x9A1D068CB587CCB6ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-48 /L /R /S1K", {0xA1A81895AC732986ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-49 /L /R /S1K", {0x08082E7B041BA090ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"random-1000 /L /R /S1K", {0x60E892842CB0BC1Dull, 0x0083B74813DF43ADull, 0}},
      {"random-100000 /L /R /S1K", {0x1CDFDDE4776BB849ull, 0x4C8C01B8E97763F3ull, 0}},
      {"text-0 /L /R /S1K", {0xA9DC3A21091D556Bull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"text-1 /L /R /S1K", {0xD36FA16B68132093ull, 0x9ABA6B3A1EFE9DC2ull, 0}},
      {"text-47 /L /R /S1K", {0x5C7C684000331228ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-48 /L /R /S1K", {0x6001A6FD8A89A4A1ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-49 /L /R /S1K", {0xD3E2F224C429F726ull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-1000 /L /R /S1K", {0xB6BD96CDAA568A9Bull, 0xCD475B7B0FDE5CDDull, 0}},
      {"text-100000 /L /R /S1K", {0x61FA52EC118ACECAull, 0x67B43FE54D7E1CE1ull, 0}},
      {"random-0 /L /P /N /S2", {0x8F08FC72FA27B5D9ull, 0x605B668D72301218ull, 0}},
      {"random-1 /L /P /N /S2", {0xD1674EFF9914836Eull, 0x605B668D72301218ull, 0}},
      {"random-47 /L /P /N /S2", {0x1562FEF8E42C30DCull, 0x605B668D72301218ull, 0}},
      {"random-48 /L /P /N /S2", {0x65C710438DC9DF4Cull, 0x605B668D72301218ull, 0}},
      {"random-49 /L /P /N /S2", {0x6DBEC8ACA33B4E97ull, 0x605B668D72301218ull, 0}},
      {"random-1000 /L /P /N /S2", {0x56C8B126A1FB763Cull, 0x8A31E147BFFFDA38ull, 0}},
      {"random-100000 /L /P /N /S2", {0xCBF29CE484222325ull, 0x458D7FD8C3FB31A9ull, 111}},
      {"text-0 /L /P /N /S2", {0x8F08FC72FA27B5D9ull, 0x605B668D72301218ull, 0}},
      {"text-1 /L /P /N /S2", {0x82E3722A451E8FCDull, 0x605B668D72301218ull, 0}},
      {"text-47 /L /P /N /S2", {0x430B5BFED182BE15ull, 0x5C334333E66F7D03ull, 0}},
      {"text-48 /L /P /N /S2", {0x3467D1EF6A20CA1Cull, 0x5C334333E66F7D03ull, 0}},
      {"text-49 /L /P /N /S2", {0x8820372744880D12ull, 0x5C334333E66F7D03ull, 0}},
      {"text-1000 /L /P /N /S2", {0x795798BCA648EDC7ull, 0xB85C8ABCF7BF8C27ull, 0}},
      {"text-100000 /L /P /N /S2", {0xA6CA088A94AC867Bull, 0x32C59B49842BCD96ull, 0}},
      // GOLDEN TABLE END
  };
  return table;
}

// Looks only at the character after the slash, so 'S' would match "/S3" and "/S1K" alike. The
// comparison is case-sensitive: a set written with "/p" would not count as having 'P', and the
// test would supply no password keys.
bool has_switch(const std::vector<std::string>& switches, char letter) {
  for (const std::string& s : switches) {
    // The length is tested first so that s[1] is read only where there is a second character; an
    // empty string or a lone "/" is passed over.
    if (s.size() >= 2 && s[0] == '/' && s[1] == letter) return true;
  }
  return false;
}

// Puts a space before each switch, not between them, so the result can be appended directly to
// Input::key(): {"/N", "/S2"} turns "text-47" into "text-47 /N /S2", and an empty set leaves
// "text-47". Case and order are kept, so "/r /n /s3" has rows of its own.
std::string join(const std::vector<std::string>& switches) {
  std::string out;
  for (const std::string& s : switches) out += " " + s;
  return out;
}

// Every file the run left beside the source, in name order: name, length and bytes.
std::uint64_t hash_volumes(const fs::path& dir) {
  // directory_iterator returns entries in no specified order. Collecting them in a map sorts them
  // by name, so the same files give the same hash whatever the file system.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Whatever is not the source is included, not just names that look like volumes. A temporary
    // or lock file left behind by the run would change the hash and fail the test.
    if (name != kSourceName) files[name] = read_bytes(entry.path());
  }
  // With no files the loop below does nothing and this start value is returned as it is.
  std::uint64_t hash = kFnvStart;
  for (const auto& [name, bytes] : files) {
    // The extra byte is the terminating NUL of c_str(). A file name cannot contain one, so it
    // marks where the name ends and the length begins.
    hash = fnv1a(hash, name.c_str(), name.size() + 1);
    // Hashing the length ahead of the contents fixes where each file ends, so bytes moved from the
    // end of one file into the next cannot pass as the same data. The 64-bit type keeps the number
    // of hashed bytes at eight whatever the width of size_t.
    const std::uint64_t length = bytes.size();
    // The length is hashed as it lies in memory, so the result depends on the byte order of the
    // machine: on a little-endian one a length of 1 goes in as 01 followed by seven zero bytes.
    hash = fnv1a(hash, &length, sizeof length);
    hash = fnv1a(hash, bytes.data(), bytes.size());
  }
  return hash;
}

// The parameter is one switch set, exactly as passed to quil. Each set becomes a test of its own,
// and that test goes through all the inputs.
class GoldenRun : public ::testing::TestWithParam<std::vector<std::string>> {};

// For each input, runs quil in a new directory, reduces the result to a Golden and then either
// prints it as a table row or compares it with the recorded one. The checks in the loop are not
// fatal, so one run lists every input that differs.
TEST_P(GoldenRun, VolumesAndConsoleAreUnchanged) {
  const std::vector<std::string>& switches = GetParam();
  const bool password = has_switch(switches, 'P');
  // Only the presence of the variable counts: even an empty value or "0" turns recording on.
  const bool record = std::getenv("QUIL_GOLDEN_RECORD") != nullptr;
  int missing = 0;
  for (const Input& input : inputs()) {
    // This string must equal a table key character for character. It also goes into the trace, so
    // a failure names the row concerned.
    const std::string key = input.key() + join(switches);
    SCOPED_TRACE(key);
    // A new directory for each input: hash_volumes takes in everything beside the source, so
    // volumes of an earlier run would otherwise be hashed with this one.
    ScratchDir dir;
    write_bytes(dir / kSourceName, input.bytes());
    std::vector<std::string> arguments = {kSourceName};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    RunResult r = run_quil(arguments, {.directory = dir.path(), .input = password ? kPasswordKeys : ""});
    // The mask shown for each password key is chosen at random between "." and "+".
    if (password) {
      // Maps every "+" in the output to ".", so that both masks hash alike. This must come before
      // the hash below, in recording as well as in checking, or the console value would vary from
      // run to run.
      for (char& c : r.output) c = c == '+' ? '.' : c;
    }
    // The directory is read here, after quil has ended and while `dir` still exists. The values
    // follow the field order of Golden.
    const Golden actual{hash_volumes(dir.path()), fnv1a(kFnvStart, r.output.data(), r.output.size()),
                        r.status};
    // Recording skips the comparisons and leaves `missing` at 0, so such a run can pass without
    // having checked anything against the table.
    if (record) {
      // Prints the row in the form used in the table, with its indent, 16 upper-case hex digits
      // and trailing comma. The casts are there because %llX expects unsigned long long, while
      // std::uint64_t may be a different type of the same width.
      std::printf("      {\"%s\", {0x%016llXull, 0x%016llXull, %d}},\n", key.c_str(),
                  static_cast<unsigned long long>(actual.volumes),
                  static_cast<unsigned long long>(actual.console), actual.status);
      continue;
    }
    // find() makes a missing row an ordinary test failure; at() would throw and end the loop at
    // the first one.
    auto found = goldens().find(key);
    if (found == goldens().end()) {
      ++missing;
      // Reported without stopping, so that one run names all keys that lack a row, for instance
      // after a new switch set has been added.
      ADD_FAILURE() << "no golden value recorded";
      continue;
    }
    // All three values are checked independently. Which of them fail narrows the cause: a console
    // mismatch alone, for example, means that the text changed while files and status stayed the
    // same.
    EXPECT_EQ(actual.status, found->second.status);
    EXPECT_EQ(actual.volumes, found->second.volumes) << "volume bytes changed";
    EXPECT_EQ(actual.console, found->second.console) << "console output changed";
  }
  // Each missing row has already failed above; this adds their number for the whole switch set.
  EXPECT_EQ(missing, 0);
}

// A set added here needs 14 new table rows, one for each input, under keys with the switches
// spelled and ordered as they are here. The empty vector is the run without switches. The table
// shows why the /L sets need both kinds of input: for random bytes "/L" gives the same volume
// hashes as no switch, whereas for text of 47 bytes and more they differ.
INSTANTIATE_TEST_SUITE_P(
    Runs, GoldenRun,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"/N"},
                      std::vector<std::string>{"/R"}, std::vector<std::string>{"/S3"},
                      std::vector<std::string>{"/S1K"}, std::vector<std::string>{"/N", "/S2"},
                      std::vector<std::string>{"/r", "/n", "/s3"}, std::vector<std::string>{"/P"},
                      std::vector<std::string>{"/P", "/N"}, std::vector<std::string>{"/P", "/R", "/S3"},
                      std::vector<std::string>{"/L"}, std::vector<std::string>{"/L", "/N"},
                      std::vector<std::string>{"/L", "/R", "/S1K"},
                      std::vector<std::string>{"/L", "/P", "/N", "/S2"}));

}  // namespace
}  // namespace quil::test
