// The restore's reading of volume text: any text at all, as one input fed in two pieces, through
// the same session the tool runs. Finding the volumes, checking each run and restoring it from
// memory must never crash, hang or grow without bound, whatever the headers, trailers, line ends
// and lines say.
// Each input is restored twice, once as it is and once kept with its damage (/K), whose map must
// fit the bytes written.
// Input: one byte of settings (raw, N, P, L, /T, and where the text is cut), then the text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// The map of a kept run: ranges in order, apart, within the bytes written, and a range without an
// end only last, where the bytes written end. A test writes nothing: then only the order counts.
void check_map(const quil::unquil::RestoreResult& result, std::optional<std::uint64_t> written) {
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < result.damage.size(); ++i) {
    const quil::unquil::DamageRange& range = result.damage[i];
    require(range.first >= next, "damage ranges out of order or overlapping");
    if (!range.last) {
      require(i + 1 == result.damage.size(), "a damage range after the end");
      require(!written || range.first == *written,
              "the file does not end where nothing more could be restored");
      return;
    }
    require(*range.last >= range.first && (!written || *range.last < *written),
            "a damage range outside the file");
    next = *range.last + 1;
  }
}

// The bytes a sink took, as a count and a hash, so that two restores can be compared without
// keeping what may be megabytes.
struct Taken {
  std::uint64_t count = 0;
  std::uint64_t hash = 1469598103934665603ull;
  void add(std::span<const std::uint8_t> bytes) {
    count += bytes.size();
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  }
  bool operator==(const Taken&) const = default;
};

// A sink that lends a buffer of its own whose size is no multiple of a line's bytes.
class RoomSink final : public quil::ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    empty();
    taken.add(bytes);
    return true;
  }
  std::span<std::uint8_t> room() override {
    if (used_ == sizeof buffer_) empty();
    return std::span<std::uint8_t>(buffer_ + used_, sizeof buffer_ - used_);
  }
  bool commit(std::size_t count) override {
    used_ += count;
    return true;
  }
  void empty() {
    taken.add(std::span<const std::uint8_t>(buffer_, used_));
    used_ = 0;
  }
  Taken taken;

 private:
  std::uint8_t buffer_[500];
  std::size_t used_ = 0;
};

void restore_all(const quil::unquil::SessionSettings& settings, std::span<const std::uint8_t> text,
                 std::size_t cut) {
  using namespace quil::unquil;
  // The same text once more with its first run decoded while it is read: where that run counts
  // as whole, the usual restore must find it whole and give the same bytes.
  RoomSink early_sink;
  RestoreSession early(settings);
  early.decode_while_reading([&](const RunIdentity&, std::size_t) -> quil::ByteSink* { return &early_sink; });
  const std::size_t early_input = early.add_input("FUZZ.000");
  early.feed(early_input, text.first(cut));
  early.feed(early_input, text.subspan(cut));
  early.finish(early_input);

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
  // Kept, a size in a header can ask for up to 4 GiB of zero bytes; the sink gives up long before.
  constexpr std::uint64_t kKeptLimit = std::uint64_t{1} << 26;
  for (std::size_t r = 0; r < session.run_count(); ++r) {
    const RunReport& report = session.run(r);
    require(report.listing.size() == report.volumes.size(), "a volume listed twice or not at all");
    (void)session.output_name(r, {});
    (void)session.unusable_name_text(r, {});
    std::uint64_t out = 0;
    Taken taken;
    const RestoreResult result = session.restore(r, "fuzz", reader, [&](std::span<const std::uint8_t> bytes) {
      out += bytes.size();
      taken.add(bytes);
      return !settings.keep || out <= kKeptLimit;
    });
    require(early.run_count() == session.run_count(), "the runs depend on decoding while reading");
    if (early.restored_while_reading(r)) {
      require(result.status == Status::restored, "a run decoded while read is whole, the usual restore not");
      early_sink.empty();
      require(early_sink.taken == taken, "a run decoded while read gives other bytes");
    }
    require(report.problems.kept.size() <= ProblemList::kMaxKept, "problem list grew past its bound");
    if (!settings.keep) {
      require(result.status == Status::restored || result.status == Status::damaged,
              "a status no restore gives");
      require(out <= text.size() * 48 * quil::kDictionarySize + 48, "more bytes than the lines can carry");
      continue;
    }
    require(result.status == Status::restored || result.status == Status::written_with_damage ||
                result.status == Status::cannot_write,
            "a status no kept restore gives");
    if (result.status == Status::cannot_write) continue;
    require(result.status == Status::written_with_damage || result.damage.empty(), "a whole run with damage");
    require(result.damage_text == damage_map_text(result.damage), "the map's text is not its ranges");
    check_map(result, report.decodes ? std::optional<std::uint64_t>(out) : std::nullopt);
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
  restore_all(settings, text, cut);
  settings.keep = true;
  restore_all(settings, text, cut);
  return 0;
}
