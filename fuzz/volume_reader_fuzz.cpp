// The restore's reading of volume text: any text at all, as one input fed in two pieces, through
// the same session the tool runs. Finding the volumes, checking each run and restoring it from
// memory must never crash, hang or grow without bound, whatever the headers, trailers, line ends
// and lines say.
// Input: one byte of settings (raw, N, P, L, /T, and where the text is cut), then the text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "lzw/lzw.h"
#include "restore/session.h"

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

  SessionSettings settings;
  settings.raw = flags & 1;
  settings.raw_identity.numbered = flags & 2;
  settings.raw_identity.crypt = flags & 4;
  settings.raw_identity.pack = flags & 8;
  settings.test = flags & 16;
  const std::size_t cut = text.size() * (flags >> 5) / 8;
  RestoreSession session(settings);
  const std::size_t input = session.add_input("FUZZ.000");
  session.feed(input, text.first(cut));
  session.feed(input, text.subspan(cut));
  session.finish(input);
  require(session.stray_problems().kept.size() <= ProblemList::kMaxKept, "problem list grew past its bound");

  const Reader reader = [&](std::size_t, std::uint64_t offset, std::span<std::uint8_t> into) {
    if (offset > text.size()) return ReadResult{0, ReadFailure::cannot_read};
    const std::size_t count = std::min<std::size_t>(into.size(), text.size() - offset);
    std::memcpy(into.data(), text.data() + offset, count);
    return ReadResult{count};
  };
  for (std::size_t r = 0; r < session.run_count(); ++r) {
    const RunReport& report = session.run(r);
    require(report.listing.size() == report.volumes.size(), "a volume listed twice or not at all");
    (void)session.output_name(r, {});
    (void)session.unusable_name_text(r, {});
    std::uint64_t out = 0;
    const RestoreResult result = session.restore(r, "fuzz", reader, [&](std::span<const std::uint8_t> bytes) {
      out += bytes.size();
      return true;
    });
    require(result.status == Status::restored || result.status == Status::damaged,
            "a status no restore gives");
    require(out <= text.size() * 48 * quil::kDictionarySize + 48, "more bytes than the lines can carry");
    require(report.problems.kept.size() <= ProblemList::kMaxKept, "problem list grew past its bound");
  }
  return 0;
}
