// The restore tool's reading of volume files: any text at all, as a whole file. Finding the
// volumes, checking them as one run and decoding their lines must never crash, hang or grow
// without bound, whatever the headers, trailers, line ends and lines say.
// Input: one byte of settings, then the file's text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "unquil/restore.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "volume_reader_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace quil::unquil;
  const std::uint8_t flags = data[0];
  const std::span<const std::uint8_t> text(data + 1, size - 1);

  ScanSettings settings;
  settings.raw = flags & 1;
  settings.raw_identity.numbered = flags & 2;
  settings.raw_identity.crypt = flags & 4;
  settings.raw_identity.pack = flags & 8;
  settings.raw_identity.source_name = "FUZZ.DAT";
  const ScanResult scan = scan_text(text, "FUZZ.000", settings);
  require(scan.problems.kept.size() <= ProblemList::kMaxKept, "problem list grew past its bound");
  require(scan.volumes.size() <= VolumeScanner::kMaxVolumesPerFile, "too many volumes kept");
  for (const Problem& p : scan.problems.kept) (void)format_problem(p);

  const std::vector<std::string> names = {"FUZZ.000"};
  const RunCheck run = check_run(scan.volumes, names, settings.raw, [](int n) {
    return "FUZZ." + std::to_string(n);
  });
  if (!run.found) return 0;
  (void)describe_numbers(run.missing);
  (void)safe_file_name(run.identity.source_name);

  // Decode the run's body lines as the tool's second pass does, whatever state they are in.
  ProblemList problems;
  DecodeSettings decode;
  decode.numbered = run.identity.numbered;
  decode.crypt = run.identity.crypt;
  decode.pack = run.identity.pack;
  decode.raw = settings.raw;
  if (decode.numbered && !settings.raw) decode.size = run.identity.size;
  std::uint64_t out = 0;
  RunDecoder decoder(decode, problems, [&](std::span<const std::uint8_t> bytes) {
    out += bytes.size();
    return true;
  });
  if (decode.crypt) decoder.set_password("fuzz");
  const std::size_t width = decode.numbered ? quil::kNumberedLineChars : quil::kLineChars;
  std::uint64_t decoded_lines = 0;
  const std::uint64_t body_lines = run.order.empty() ? 0 : scan.volumes[run.order.back()].last_body_line;
  LineSplitter splitter;
  const LineSplitter::OnLine on_line = [&](const Line& line) {
    const bool fits = line.length == line.text.size() &&
                      (line.length == width || (width == quil::kLineChars && is_short_line_length(line.length)));
    if (!fits || line.number > body_lines) return true;
    bool alphabet = true;
    for (char c : line.text) alphabet = alphabet && quil::from_safe_char(static_cast<std::uint8_t>(c)) != 0;
    if (!alphabet) return true;
    decoder.line(line.text, "FUZZ.000", line.number, line.number == body_lines);
    ++decoded_lines;
    return true;
  };
  decoder.begin_volume(false);
  splitter.feed(text, on_line);
  splitter.finish(on_line);
  decoder.finish("FUZZ.000", body_lines);
  require(out <= decoded_lines * 48 * quil::kDictionarySize + 48, "more bytes than the lines can carry");
  require(problems.kept.size() <= ProblemList::kMaxKept, "problem list grew past its bound");
  return 0;
}
