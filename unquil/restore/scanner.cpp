#include "restore/scanner.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/codec.h"
#include "restore/body_line.h"
#include "volume/format.h"

namespace quil::unquil {
namespace {

std::uint64_t hash_text(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return hash;
}

std::string describe_char(std::uint8_t c) {
  if (c > 32 && c < 127) return std::string("'") + static_cast<char>(c) + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

// A prefix as a message shows it: quoted, a tab as \t.
std::string describe_prefix(std::string_view prefix) {
  if (prefix.empty()) return "no prefix";
  std::string text = "\"";
  for (char c : prefix) text += c == '\t' ? std::string("\\t") : std::string(1, c);
  return text + "\"";
}

// Outside every volume: a line of the width of body lines, all of the alphabet.
bool looks_like_body_line(const Line& line) {
  return (line.length == kLineChars || line.length == kNumberedLineChars) &&
         std::all_of(line.text.begin(), line.text.end(),
                     [](char c) { return safe_char_table()[static_cast<std::uint8_t>(c)] != 0; });
}

}  // namespace

VolumeScanner::VolumeScanner(std::string file_name, int file_index, ScanSettings settings)
    : file_name_(std::move(file_name)), file_index_(file_index), settings_(std::move(settings)) {
  if (settings_.raw) {
    ScannedVolume volume;
    volume.file = file_index_;
    volume.number = settings_.raw_number;
    volume.identity = settings_.raw_identity;
    open_ = volume;
    splitter_.expect_width(body_width(volume.identity));
  }
}

void VolumeScanner::feed(std::span<const std::uint8_t> bytes) {
  splitter_.feed(
      bytes, [this](const Line& line) { return on_line(line); },
      [this](const LineBatch& batch) { return body_batch(batch); });
}

void VolumeScanner::finish() {
  splitter_.finish([this](const Line& line) { return on_line(line); });
  if (!open_) return;
  if (settings_.raw) {
    end_volume();
  } else {
    end_volume_without_trailer("the file ends first");
  }
}

void VolumeScanner::report(std::uint64_t line, std::string what) {
  if (open_ && listener_) listener_->volume_damaged();
  if (open_) {
    open_->problems.add(file_name_, line, what);
  } else {
    stray_problems.add(file_name_, line, what);
  }
  problems.add(file_name_, line, std::move(what));
}

void VolumeScanner::check_prefix(const Line& line, std::string_view prefix) {
  if (!prefix_known_) {
    open_prefix_ = prefix;
    prefix_known_ = true;
    return;
  }
  if (prefix == open_prefix_) return;
  report(line.number, "begins with " + describe_prefix(prefix) +
                          ", while the lines of its volume begin with " + describe_prefix(open_prefix_));
}

// ---- the kinds of line ------------------------------------------------------------------------

bool VolumeScanner::on_line(const Line& whole_line) {
  // A line of the alphabet alone is neither a header nor a trailer, and has no prefix.
  if (whole_line.alphabet && open_) {
    if (!prefix_known_ || !open_prefix_.empty()) check_prefix(whole_line, {});
    body_line(whole_line);
    return true;
  }
  const std::size_t prefix_length = quote_prefix_length(whole_line.text);
  const std::string_view prefix = whole_line.text.substr(0, prefix_length);
  const Line line = without_prefix(whole_line, prefix_length);
  if (line.length == 0) return true;  // blank lines may have been added anywhere, quoted or not
  if (settings_.raw) {
    raw_line(line, prefix);
    return true;
  }
  // A header or trailer line cut to kMaxKeptLine is none.
  const bool whole = line.length == line.text.size();
  if (whole && line.text.starts_with(kHeaderMarker) && header_line(line, prefix)) return true;
  if (whole && line.text.starts_with(kTrailerMarker)) {
    trailer_line(line, prefix);
    return true;
  }
  other_line(line, prefix);
  return true;
}

void VolumeScanner::raw_line(const Line& line, std::string_view prefix) {
  check_prefix(line, prefix);
  body_line(line);
}

// A line that begins as a header does. Gives false when it is no header and a volume is open:
// then it is one of its body lines, a damaged one.
bool VolumeScanner::header_line(const Line& line, std::string_view prefix) {
  const std::optional<HeaderLine> header = parse_header(line.text);
  if (!header) {
    if (open_) return false;
    report(line.number, "damaged header line");
    return true;
  }
  if (open_) end_volume_without_trailer("the next header is at line " + std::to_string(line.number));
  begin_volume(*header, line);
  // The prefix of a volume's header is the prefix of all its lines.
  if (open_) {
    open_prefix_ = prefix;
    prefix_known_ = true;
  }
  return true;
}

void VolumeScanner::trailer_line(const Line& line, std::string_view prefix) {
  const std::optional<int> number = parse_trailer(line.text);
  if (!open_) {
    report(line.number, number ? "trailer of volume " + number_text(*number) + " without a header line"
                               : "damaged trailer line without a header line");
    return;
  }
  check_prefix(line, prefix);
  if (!number) {
    report(line.number, "damaged trailer line of volume " + number_text(open_->number));
  } else if (*number != open_->number) {
    report(line.number,
           "trailer of volume " + number_text(*number) + " ends volume " + number_text(open_->number));
  }
  end_volume();
}

void VolumeScanner::other_line(const Line& line, std::string_view prefix) {
  if (open_) {
    check_prefix(line, prefix);
    body_line(line);
  } else if (looks_like_body_line(line)) {
    ++stray_body_lines;
  }
}

// ---- volumes ----------------------------------------------------------------------------------

void VolumeScanner::begin_volume(const HeaderLine& header, const Line& line) {
  if (volumes.size() >= kMaxVolumesPerFile) {
    if (!too_many_reported_) report(line.number, "more than 4000 volumes in one file; the rest is ignored");
    too_many_reported_ = true;
    return;
  }
  ScannedVolume volume;
  volume.file = file_index_;
  volume.number = header.number;
  volume.identity = header.identity;
  volume.header_line = line.number;
  volume.start_offset = line.offset;
  open_ = volume;
  splitter_.expect_width(body_width(volume.identity));
  if (listener_) listener_->volume_begins(*open_);
}

void VolumeScanner::end_volume_without_trailer(const std::string& what_came_first) {
  report(open_->header_line,
         "volume " + number_text(open_->number) + " has no trailer line (" + what_came_first + ")");
  end_volume();
}

void VolumeScanner::end_volume() {
  ScannedVolume volume = std::move(*open_);
  open_.reset();
  open_prefix_.clear();
  prefix_known_ = false;
  splitter_.expect_width(0);
  if (volume.line_count > 0) last_hash_ = hash_text(std::string_view(last_line_.data(), last_line_length_));
  volume.fingerprint = first_hash_ * 31 + last_hash_ + volume.line_count;
  first_hash_ = last_hash_ = 0;
  if (listener_) listener_->volume_ends(volume);
  volumes.push_back(std::move(volume));
}

// ---- body lines -------------------------------------------------------------------------------

void VolumeScanner::body_line(const Line& line) {
  const std::uint64_t problems_before = problems.total;
  report_short_line_before();
  remember_line(line);
  check_length(line);
  check_characters(line);
  if (listener_ && problems.total == problems_before) listener_->body_line(line);
}

// Only the run's last line may be short, so a short line followed by another is damage.
void VolumeScanner::report_short_line_before() {
  ScannedVolume& volume = *open_;
  if (volume.short_line == 0) return;
  report(volume.short_line,
         "short line of " + std::to_string(volume.short_length) + " characters before the end of the volume");
  volume.short_line = 0;
}

void VolumeScanner::remember_line(const Line& line) {
  ScannedVolume& volume = *open_;
  if (volume.line_count == 0) {
    volume.first_body_line = line.number;
    first_hash_ = hash_text(line.text);
  }
  last_hash_ = 0;
  volume.last_body_line = line.number;
  ++volume.line_count;
  last_line_length_ = line.text.size();
  // The usual lines get a copy of fixed size, which needs no call.
  if (last_line_length_ == kLineChars) {
    std::memcpy(last_line_.data(), line.text.data(), kLineChars);
  } else if (last_line_length_ == kNumberedLineChars) {
    std::memcpy(last_line_.data(), line.text.data(), kNumberedLineChars);
  } else {
    std::memcpy(last_line_.data(), line.text.data(), last_line_length_);
  }
}

void VolumeScanner::check_length(const Line& line) {
  ScannedVolume& volume = *open_;
  const bool numbered = volume.identity.numbered;
  const std::uint64_t width = body_width(volume.identity);
  if (line.length == width) return;
  if (!numbered && line.length < width && is_short_line_length(line.length)) {
    volume.short_line = line.number;
    volume.short_length = line.length;
  } else {
    report(line.number,
           "line of " + std::to_string(line.length) + " characters, expected " + std::to_string(width));
  }
}

void VolumeScanner::check_characters(const Line& line) {
  if (line.alphabet) return;
  const auto* text = reinterpret_cast<const std::uint8_t*>(line.text.data());
  const std::size_t size = line.text.size();
  if (all_safe_chars(std::span(text, size))) return;
  const std::uint8_t* table = safe_char_table().data();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = text[i];
    if (table[c] == 0) {
      report(line.number, "character " + describe_char(c) + " in column " + std::to_string(i + 1) +
                              " is not one of the 64 of the alphabet");
      return;
    }
  }
}

// Lines of the volume's width and of the alphabet have nothing to report: of a batch of them only
// the count and the last one matter, once the first has settled what a line before it left
// open or begun the volume's fingerprint.
BatchTaken VolumeScanner::body_batch(const LineBatch& batch) {
  // Lines without a prefix in a volume whose lines have one, or whose prefix is not yet known,
  // take the general way.
  if (!open_ || !open_prefix_.empty()) {
    return LineSplitter::each_line(batch, [this](const Line& line) { return on_line(line); });
  }
  if (!prefix_known_) {  // the first line of a raw volume settles its prefix
    on_line(batch.line(0));
    return {1, true};
  }
  ScannedVolume& volume = *open_;
  std::size_t first = 0;
  if (volume.line_count == 0 || volume.short_line != 0) {
    body_line(batch.line(0));
    first = 1;
  }
  if (first < batch.count) {
    volume.last_body_line = batch.number + batch.count - 1;
    volume.line_count += static_cast<std::uint32_t>(batch.count - first);
    last_hash_ = 0;
    last_line_length_ = batch.width;
    std::memcpy(last_line_.data(), batch.text + (batch.count - 1) * batch.stride, batch.width);
    if (listener_) {
      LineBatch rest = batch;
      rest.text += first * batch.stride;
      rest.count -= first;
      rest.number += first;
      rest.offset += first * batch.stride;
      listener_->body_lines(rest);
    }
  }
  return {batch.count, true};
}

ScanResult scan_text(std::span<const std::uint8_t> text, std::string_view file_name,
                     const ScanSettings& settings) {
  VolumeScanner scanner{std::string(file_name), 0, settings};
  scanner.feed(text);
  scanner.finish();
  return ScanResult{std::move(scanner.volumes), std::move(scanner.problems), scanner.stray_body_lines};
}

}  // namespace quil::unquil
