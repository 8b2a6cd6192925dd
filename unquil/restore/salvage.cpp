#include "salvage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "restore/body_line.h"
#include "restore/header.h"
#include "restore/run_decoder.h"
#include "volume/format.h"

namespace quil::unquil {
namespace {

constexpr std::size_t kBlock = kBlockBytes;
// What the salvage holds for its sink before handing it over.
constexpr std::size_t kPendingBytes = 1 << 16;
constexpr std::uint32_t kNumberRange = kLineNumberMask + 1;

std::string cause_at(const std::string& file, std::uint64_t line, const std::string& what) {
  return format_problem(Problem{file, line, what});
}

std::string lines_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// How far line number `to` is ahead of `from` (below 0: behind), the numbers being 24 bits wide.
std::int64_t distance(std::uint32_t to, std::uint32_t from) {
  const std::uint32_t ahead = (to - from) & kLineNumberMask;
  return ahead < kNumberRange / 2 ? std::int64_t{ahead} : std::int64_t{ahead} - kNumberRange;
}

std::uint32_t after(std::uint32_t number) { return (number + 1) & kLineNumberMask; }

// The number in a line-number field of four characters of the alphabet, decoded in `scratch`.
std::uint32_t field_number(CodecState& scratch, std::string_view field) {
  decode_safe_line(scratch, std::span(reinterpret_cast<const std::uint8_t*>(field.data()), field.size()));
  const auto& b = scratch.raw_block;
  return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[2]} << 8) | b[1];
}

// The bytes that `chars` characters of a line encode.
std::size_t bytes_of_chars(std::size_t chars) { return chars / 4 * 3 + (chars % 4 == 0 ? 0 : chars % 4 - 1); }

}  // namespace

Salvage::Salvage(SalvagePlan plan, ProblemList& problems, Sink sink)
    : plan_(std::move(plan)), problems_(problems), sink_(std::move(sink)) {
  pending_.resize(kPendingBytes);
  codec_.crypt_on = plan_.crypt && plan_.decode ? 1 : 0;
  if (plan_.size) places_ = (*plan_.size + kBlock - 1) / kBlock;
}

// ---- reading lines ----------------------------------------------------------------------------

Salvage::Reading Salvage::read(const Line& line, const std::string& file, bool last_of_run) {
  Reading reading;
  const std::size_t width = plan_.numbered ? kNumberedLineChars : kLineChars;
  const bool whole = line.length == line.text.size();
  // Only the run's last line may be short.
  if (!whole ||
      !(line.length == width || (!plan_.numbered && last_of_run && is_short_line_length(line.length)))) {
    reading.cause =
        cause_at(file, line.number,
                 "line of " + std::to_string(line.length) + " characters, expected " + std::to_string(width));
    return reading;
  }
  reading.usable = true;
  const std::uint8_t* table = safe_char_table().data();
  const auto* text = reinterpret_cast<const std::uint8_t*>(line.text.data());
  const std::size_t data = plan_.numbered ? kLineChars : line.text.size();
  if (!line.alphabet) {
    for (std::size_t i = 0; i < data; ++i) {
      if (table[text[i]] == 0) reading.bad_groups |= 1u << (i / 4);
    }
  }
  bool field_readable = true;
  if (plan_.numbered) {
    for (std::size_t i = kLineChars; i < kNumberedLineChars; ++i) field_readable &= table[text[i]] != 0;
    if (field_readable) reading.number = field_number(field_codec_, line.text.substr(kLineChars, 4));
  }
  if (reading.bad_groups != 0 || !field_readable) {
    reading.cause = cause_at(file, line.number, "character outside the alphabet");
  }
  return reading;
}

Salvage::Held Salvage::held_line(const Line& line, const std::string& file, bool last,
                                 Reading reading) const {
  Held held;
  held.size = std::min(line.text.size(), held.text.size());
  std::memcpy(held.text.data(), line.text.data(), held.size);
  held.reading = std::move(reading);
  held.file = file;
  held.line = line.number;
  held.last = last;
  return held;
}

void Salvage::begin_volume(const ScannedVolume& volume, const std::string& file, bool last) {
  files_[volume.number] = file;
  // Until a line is taken, a problem found at the end of the run is its last volume's.
  if (last_line_ == 0) last_file_ = &file;
  if (plan_.numbered) {
    begin_numbered_volume(volume);
  } else {
    begin_plain_volume(volume, file, last);
  }
  previous_ = volume.number;
}

void Salvage::line(const Line& line, const std::string& file, bool last) {
  if (cut_ || sink_failed_) return;
  last_file_ = &file;
  last_line_ = line.number;
  if (plan_.numbered) {
    numbered_line(line, file, last, read(line, file, false));
  } else {
    plain_line(line, file, last);
  }
}

std::size_t Salvage::lines(const LineBatch& batch, const std::string& file, bool last) {
  // The usual lines of a plain run, all of the alphabet and whole: their bytes are the file's,
  // decoded where they are to be held.
  if (!plan_.numbered && !plan_.crypt && !plan_.pack && plan_.decode && !cut_ && !skipping_ &&
      batch.width == kLineChars) {
    for (std::size_t done = 0; done < batch.count && !sink_failed_;) {
      if (pending_size_ + kBlock > kPendingBytes) flush_output();
      const std::size_t count = std::min((kPendingBytes - pending_size_) / kBlock, batch.count - done);
      decode_whole_lines(batch.text + done * batch.stride, batch.stride, count,
                         pending_.data() + pending_size_);
      pending_size_ += count * kBlock;
      done += count;
    }
    next_place_ += batch.count;
    file_bytes_ += batch.count * kBlock;
    last_file_ = &file;
    last_line_ = batch.number + batch.count - 1;
    return batch.count;
  }
  for (std::size_t k = 0; k < batch.count && !sink_failed_; ++k)
    line(batch.line(k), file, last && k + 1 == batch.count);
  return batch.count;
}

void Salvage::finish() {
  if (plan_.numbered) {
    finish_numbered();
  } else {
    finish_plain();
  }
  flush_output();
  if (sink_failed_ || cut_ || unpack_ended_ || !plan_.pack || !plan_.decode) return;
  const UnpackResult result = unpacker_.finish();
  if (result == UnpackResult::ok) return;
  static const std::string kNoFile;
  const std::string& file = last_file_ ? *last_file_ : kNoFile;
  const std::string what = packed_data_problem(result, plan_.crypt);
  problems_.add(file, last_line_, what);
  cut(cause_at(file, last_line_, what));
}

// ---- without line numbers ---------------------------------------------------------------------

void Salvage::begin_plain_volume(const ScannedVolume& volume, const std::string& file, bool last) {
  if (cut_) return;
  const int number = volume.number;
  const std::uint64_t per_volume = plan_.split ? plan_.lines_per_volume : 0;
  // The volumes missing before this one take their places, when their length is known.
  if (number != previous_ + 1 && per_volume == 0) {
    cut(missing_cause(previous_ + 1));
    return;
  }
  if (per_volume > 0) fill_to(static_cast<std::uint64_t>(number) * per_volume);
  if (cut_) return;
  bounded_ = per_volume > 0 && (!last || std::any_of(plan_.missing.begin(), plan_.missing.end(),
                                                     [&](int n) { return n > number; }));
  skipping_ = std::find(plan_.miscounted.begin(), plan_.miscounted.end(), number) != plan_.miscounted.end();
  if (!skipping_) return;
  // Lines lost or added somewhere in it: where cannot be told, so none of its lines has a known
  // place. Its place is known when volumes follow it; a last volume's length is not.
  const std::string cause =
      cause_at(file, 0,
               "volume " + number_text(number) + " has " + std::to_string(volume.line_count) + " body lines" +
                   (per_volume > 0 ? ", expected " + std::to_string(per_volume) : std::string()));
  if (bounded_) {
    fill(per_volume, cause);
  } else {
    cut(cause);
  }
}

void Salvage::plain_line(const Line& line, const std::string& file, bool last) {
  if (skipping_) return;
  const bool last_of_run = last && !bounded_;
  Reading reading = read(line, file, last_of_run);
  if (!reading.usable) {
    // A damaged line stands for a whole block; only the run's last line has a length of its own.
    if (last_of_run) {
      cut(reading.cause);
    } else {
      fill(1, reading.cause);
    }
    return;
  }
  put_line(line.text, reading, file, line.number, last);
}

void Salvage::finish_plain() {
  if (cut_) return;
  // A missing volume after the last one found has a length of its own, which nothing tells.
  const auto later =
      std::find_if(plan_.missing.begin(), plan_.missing.end(), [&](int n) { return n > previous_; });
  if (later == plan_.missing.end()) return;
  if (plan_.split && plan_.lines_per_volume > 0 && previous_ >= 0) {
    fill_to(static_cast<std::uint64_t>(previous_ + 1) * plan_.lines_per_volume);
  }
  cut(missing_cause(*later));
}

// ---- with line numbers ------------------------------------------------------------------------

void Salvage::begin_numbered_volume(const ScannedVolume& volume) {
  if (cut_ || volume.number == previous_ + 1) return;
  const std::uint64_t per_volume = plan_.lines_per_volume;
  if (per_volume == 0) {
    settle_held(std::nullopt);
    cut(missing_cause(previous_ + 1));
    return;
  }
  // The held line is the last before the gap: it is confirmed where it ends its volume.
  const std::uint64_t end_of_previous = static_cast<std::uint64_t>(previous_ + 1) * per_volume;
  settle_held(next_place_ + 1 == end_of_previous ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(
                                                       (next_place_ + 1) & kLineNumberMask))
                                                 : std::nullopt);
  std::uint64_t start = static_cast<std::uint64_t>(volume.number) * per_volume;
  if (places_) start = std::min(start, *places_);
  fill_to(start);
}

void Salvage::numbered_line(const Line& line, const std::string& file, bool last, Reading reading) {
  if (held_) {
    const std::uint32_t expected = static_cast<std::uint32_t>(next_place_ & kLineNumberMask);
    // Two lines swapped: each goes to the place its number gives.
    if (reading.number == expected && held_->reading.number == after(expected)) {
      problems_.add(
          held_->file, held_->line,
          "line number " + std::to_string(*held_->reading.number) + ", expected " + std::to_string(expected));
      const Held earlier = std::move(*held_);
      held_.reset();
      put_line(line.text.substr(0, kLineChars), reading, file, line.number, last);
      put_held(earlier);
      return;
    }
    settle_held(reading.number);
    if (cut_) return;
  }
  take_numbered(line, file, last, std::move(reading));
}

void Salvage::take_numbered(const Line& line, const std::string& file, bool last, Reading reading) {
  const std::uint32_t expected = static_cast<std::uint32_t>(next_place_ & kLineNumberMask);
  const std::optional<std::uint32_t> number = reading.number;
  if (number == expected) {
    dropping_.reset();
    put_line(line.text.substr(0, kLineChars), reading, file, line.number, last);
    return;
  }
  // Lines repeated after one that was left out as repeated are left out with it.
  if (number && dropping_ == number && distance(*number, expected) < 0) {
    dropping_ = after(*number);
    return;
  }
  held_ = held_line(line, file, last, std::move(reading));
}

void Salvage::settle_held(std::optional<std::uint32_t> next) {
  if (!held_) return;
  const Held held = std::move(*held_);
  held_.reset();
  const std::uint32_t expected = static_cast<std::uint32_t>(next_place_ & kLineNumberMask);
  const std::optional<std::uint32_t> number = held.reading.number;
  std::string cause = held.reading.cause;
  if (number) {
    const std::string what =
        "line number " + std::to_string(*number) + ", expected " + std::to_string(expected);
    problems_.add(held.file, held.line, what);
    cause = cause_at(held.file, held.line, what);
  }
  // The next line has the expected number: this one does not belong here.
  if (next == expected) return;
  // The next line follows the expected place, so this line is in its place. A number that can
  // be read and is wrong may show a line that belongs elsewhere, so its bytes are not taken; one
  // that cannot be read only hid the place, which the next line tells.
  if (next == after(expected)) {
    if (!number && held.reading.usable) {
      put_held(held);
    } else {
      fill(1, cause);
    }
    return;
  }
  // The next line goes on from this one's number: that number is right, and lines are missing
  // before this one, or it repeats lines already placed.
  if (number && next == after(*number)) {
    const std::int64_t ahead = distance(*number, expected);
    if (ahead > 0 && (!places_ || next_place_ + static_cast<std::uint64_t>(ahead) < *places_)) {
      fill(static_cast<std::uint64_t>(ahead),
           cause_at(held.file, held.line,
                    lines_text(static_cast<std::uint64_t>(ahead)) + " missing before it"));
      put_held(held);
      return;
    }
    if (ahead < 0) {
      dropping_ = after(*number);
      return;
    }
  }
  // Nothing tells where it belongs: it takes the expected place, without its bytes.
  fill(1, cause);
}

void Salvage::finish_numbered() {
  if (cut_) return;
  // The size tells the run's last place, which confirms a held line there.
  settle_held(
      places_ && next_place_ + 1 == *places_
          ? std::optional<std::uint32_t>(static_cast<std::uint32_t>((next_place_ + 1) & kLineNumberMask))
          : std::nullopt);
  if (places_) fill_to(*places_);
}

// ---- places -----------------------------------------------------------------------------------

std::size_t Salvage::place_bytes(std::uint64_t place) const {
  if (!plan_.size) return kBlock;
  const std::uint64_t start = place * kBlock;
  return start >= *plan_.size
             ? 0
             : static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, *plan_.size - start));
}

void Salvage::put_line(std::string_view data, const Reading& reading, const std::string& file,
                       std::uint64_t line, bool last) {
  std::array<std::uint8_t, kBlock> bytes;
  std::size_t count = bytes_of_chars(data.size());
  if (plan_.decode) {
    for (; keystream_owed_ > 0; --keystream_owed_) apply_keystream(codec_);
    decode_safe_line(codec_, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    count = codec_.block_count;
    std::copy_n(codec_.raw_block.begin(), count, bytes.begin());
  }
  // The numbered last line always holds 48 bytes; the size says how many belong to the file.
  if (plan_.size) count = std::min(count, place_bytes(next_place_));
  ++next_place_;
  std::array<Lost, kBlock / 3> lost;
  std::size_t lost_count = 0;
  for (std::uint32_t bad = reading.bad_groups; bad != 0; bad &= bad - 1) {
    const std::size_t first = 3 * static_cast<std::size_t>(std::countr_zero(bad));
    if (first >= count) break;
    const std::size_t end = std::min(count, first + 3);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(first),
              bytes.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
    if (lost_count > 0 && lost[lost_count - 1].offset + lost[lost_count - 1].count == first) {
      lost[lost_count - 1].count += end - first;
    } else {
      lost[lost_count++] = Lost{first, end - first};
    }
  }
  emit(std::span(bytes.data(), count), std::span(lost.data(), lost_count), reading.cause, file, line, last);
}

void Salvage::fill(std::uint64_t count, const std::string& cause) {
  if (cut_ || count == 0) return;
  const std::uint64_t first = next_place_;
  next_place_ += count;
  // The keystream goes with the place: each place filled moves it on as its line would have,
  // once a line comes after it.
  if (codec_.crypt_on == 1) keystream_owed_ += count;
  std::uint64_t bytes = count * kBlock;
  if (plan_.size) {
    const std::uint64_t start = std::min(first * kBlock, *plan_.size);
    bytes = std::min(next_place_ * kBlock, *plan_.size) - start;
  }
  if (bytes == 0) return;
  // Packed data is lost from the first byte that is.
  if (plan_.pack) {
    cut(cause);
    return;
  }
  map_.add(file_bytes_, bytes, cause);
  if (plan_.decode) put_zeros(bytes);
  file_bytes_ += bytes;
}

void Salvage::fill_to(std::uint64_t place) {
  const std::uint64_t per_volume = plan_.split ? plan_.lines_per_volume : 0;
  while (!cut_ && next_place_ < place) {
    // The volume the next place lies in, and where that volume ends; what lies in no volume the
    // run is known to have (a size that asks for more lines) is missing at the run's end.
    const std::uint64_t index =
        per_volume > 0 ? next_place_ / per_volume : static_cast<std::uint64_t>(std::max(previous_, 0));
    const int volume = static_cast<int>(std::min<std::uint64_t>(index, kMaxVolumes));
    const bool found = files_.count(volume) > 0;
    if (index >= kMaxVolumes || (!found && !is_missing(volume))) {
      const std::uint64_t count = place - next_place_;
      fill(count, cause_at(volume_file(std::max(previous_, 0)), 0,
                           lines_text(count) + " missing at the end of the run"));
      return;
    }
    const std::uint64_t end = per_volume > 0 ? std::min(place, (index + 1) * per_volume) : place;
    const std::uint64_t count = end - next_place_;
    fill(count,
         found ? cause_at(volume_file(volume), 0, lines_text(count) + " missing at the end of the volume")
               : missing_cause(volume));
  }
}

void Salvage::cut(const std::string& cause) {
  if (cut_) return;
  cut_ = true;
  held_.reset();
  map_.cut(file_bytes_, cause);
}

void Salvage::emit(std::span<const std::uint8_t> bytes, std::span<const Lost> lost, const std::string& cause,
                   const std::string& file, std::uint64_t line, bool last) {
  if (cut_) return;
  if (plan_.pack) {
    // Packed bytes are good up to the first that is lost.
    const std::size_t good = lost.empty() ? bytes.size() : lost.front().offset;
    unpack(bytes.first(good), file, line, last && good == bytes.size());
    if (good < bytes.size()) cut(cause);
    return;
  }
  for (const Lost& l : lost) map_.add(file_bytes_ + l.offset, l.count, cause);
  if (plan_.decode) put(bytes);
  file_bytes_ += bytes.size();
}

void Salvage::unpack(std::span<const std::uint8_t> bytes, const std::string& file, std::uint64_t line,
                     bool last) {
  if (cut_ || unpack_ended_ || bytes.empty()) return;
  const UnpackResult result = unpacker_.feed(bytes, [this](std::span<const std::uint8_t> out) {
    put(out);
    file_bytes_ += out.size();
  });
  if (result == UnpackResult::ok) return;
  // A raw numbered volume has no size to trim its last block with; the end code marks where the
  // packed stream stops, and the rest of that block is the encoder's leftovers.
  if (result == UnpackResult::data_after_end && plan_.raw && plan_.numbered && last) {
    unpack_ended_ = true;
    return;
  }
  const std::string what = packed_data_problem(result, plan_.crypt);
  problems_.add(file, line, what);
  cut(cause_at(file, line, what));
}

// ---- the sink ---------------------------------------------------------------------------------

void Salvage::put(std::span<const std::uint8_t> bytes) {
  if (sink_failed_) return;
  if (pending_size_ + bytes.size() > kPendingBytes) flush_output();
  if (bytes.size() >= kPendingBytes) {
    if (!sink_failed_ && !sink_(bytes)) sink_failed_ = true;
    return;
  }
  std::memcpy(pending_.data() + pending_size_, bytes.data(), bytes.size());
  pending_size_ += bytes.size();
}

void Salvage::put_zeros(std::uint64_t count) {
  while (count > 0 && !sink_failed_) {
    if (pending_size_ == kPendingBytes) flush_output();
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kPendingBytes - pending_size_));
    std::memset(pending_.data() + pending_size_, 0, piece);
    pending_size_ += piece;
    count -= piece;
  }
}

void Salvage::flush_output() {
  if (pending_size_ > 0 && !sink_failed_ && !sink_(std::span(pending_.data(), pending_size_)))
    sink_failed_ = true;
  pending_size_ = 0;
}

// ---- names ------------------------------------------------------------------------------------

bool Salvage::is_missing(int number) const {
  return std::find(plan_.missing.begin(), plan_.missing.end(), number) != plan_.missing.end();
}

std::string Salvage::missing_cause(int number) const {
  return cause_at(plan_.missing_name ? plan_.missing_name(number) : number_text(number), 0, "missing");
}

std::string Salvage::volume_file(int number) const {
  const auto it = files_.find(number);
  return it != files_.end() ? it->second : number_text(number);
}

}  // namespace quil::unquil
