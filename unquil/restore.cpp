/*
 * Turns the text of quil volumes back into the bytes they were made from, in three stages.
 * VolumeScanner takes lines and batches of lines from LineSplitter, opens a volume at a header,
 * counts and checks its body lines and closes it at the trailer. check_run then picks one volume
 * per number, works out how many lines and volumes the run should have, and lists what is missing.
 * RunDecoder is given body lines in run order, since its line counter, unpacker and pending output
 * carry over from one volume to the next. Problems are collected as text along the way and do not
 * stop the scan.
 */
#include "unquil/restore.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace quil::unquil {
namespace {

// What RunDecoder holds for its sink before handing it over.
constexpr std::size_t kPendingBytes = 1 << 16;

constexpr std::string_view kHeaderMarker = "letsgo:";
constexpr std::string_view kTrailerMarker = ":stopnow";

// from_safe_char for every byte, looked up once: the scanner and the decoder run it on every
// character of every line.
const std::array<std::uint8_t, 256>& safe_table() {
  // Filled on the first call and constant afterwards. An entry of 0 marks a byte outside the
  // alphabet, which is what the scanner tests for.
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = from_safe_char(static_cast<std::uint8_t>(c));
    return t;
  }();
  return table;
}

// Body lines are this wide, all but a short last one.
std::size_t body_width(const RunIdentity& identity) {
  // The number field of a numbered line starts at kLineChars, after the data characters.
  return identity.numbered ? kNumberedLineChars : kLineChars;
}

std::string three_digits(int number) {
  std::string text = std::to_string(number);
  // 7 becomes "007". The min keeps the subtraction from wrapping when the text is longer than
  // three characters.
  return std::string(3 - std::min<std::size_t>(3, text.size()), '0') + text;
}

bool all_digits(std::string_view text) {
  // Empty text is not a number, so the empty field between two adjacent colons fails here.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t hash_text(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return hash;
}

std::string describe_char(std::uint8_t c) {
  // A space counts as unprintable and is shown as 0x20, since it would be hard to recognise
  // between quotes.
  if (c > 32 && c < 127) return std::string("'") + static_cast<char>(c) + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

// S, P, L and N:size in this order, each optional: all of `flags` must be used.
bool parse_flags(std::span<const std::string_view> flags, RunIdentity& identity) {
  // Each test looks at the current field alone, so flags in another order, such as L before S,
  // leave a field unused and the whole list is refused.
  std::size_t i = 0;
  if (i < flags.size() && flags[i] == "S") identity.split = true, ++i;
  if (i < flags.size() && flags[i] == "P") identity.crypt = true, ++i;
  if (i < flags.size() && flags[i] == "L") identity.pack = true, ++i;
  // An N without a size after it stays unused and so fails the parse. At most ten digits keeps
  // stoull within 64 bits; 9999999999 gets this far and is then refused as above 4294967295.
  if (i + 1 < flags.size() && flags[i] == "N" && all_digits(flags[i + 1]) && flags[i + 1].size() <= 10) {
    const std::uint64_t size = std::stoull(std::string(flags[i + 1]));
    if (size > 0xFFFFFFFFull) return false;  // quil's lengths are 32-bit
    identity.numbered = true;
    identity.size = static_cast<std::uint32_t>(size);
    i += 2;
  }
  return i == flags.size();
}

}  // namespace

// ---- problems ---------------------------------------------------------------------------------

std::string format_problem(const Problem& problem) {
  std::string text = problem.file;
  if (problem.line > 0) text += " line " + std::to_string(problem.line);
  return text + ": " + problem.what;
}

void ProblemList::add(std::string file, std::uint64_t line, std::string what) {
  // Counts past the limit too, so total can be larger than the number of problems kept.
  ++total;
  if (kept.size() < kMaxKept) kept.push_back(Problem{std::move(file), line, std::move(what)});
}

void ProblemList::append(const ProblemList& other) {
  for (const Problem& p : other.kept) {
    if (kept.size() < kMaxKept) kept.push_back(p);
  }
  // Adds the other list's full count, including problems that it counted but did not keep.
  total += other.total;
}

// ---- the header line --------------------------------------------------------------------------

std::string RunIdentity::describe() const {
  // The flags come in the order parse_flags reads them, and the volume number is left out: for
  // example "a.txt:S:N:303".
  std::string text = source_name;
  if (split) text += ":S";
  if (crypt) text += ":P";
  if (pack) text += ":L";
  if (numbered) text += ":N:" + std::to_string(size);
  return text;
}

// The name may hold colons itself, so the fields are tried from the left until one works as the
// volume number. "letsgo:a:b:001:S:N:303" gives the name "a:b", number 1 and size 303. In
// "letsgo:x:001:002" the field 001 fails because 002 is no flag, so the name is "x:001" and the
// number 2.
std::optional<HeaderLine> parse_header(std::string_view line) {
  if (!line.starts_with(kHeaderMarker)) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = line.substr(kHeaderMarker.size());
  for (std::size_t start = 0;;) {
    const std::size_t colon = rest.find(':', start);
    // For the last field npos serves as the count, which makes substr take the rest.
    fields.push_back(rest.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // The volume number is the first three-digit field after the name that only flags follow. A
  // field further right can also be three digits (a size such as 303), but then the real volume
  // number would have to be a flag; a field further left would leave it among the flags.
  for (std::size_t j = 1; j < fields.size(); ++j) {
    if (fields[j].size() != 3 || !all_digits(fields[j])) continue;
    // Made anew for each try, because parse_flags may have set some flags before it gave up.
    HeaderLine header;
    if (!parse_flags(std::span(fields).subspan(j + 1), header.identity)) continue;
    std::string name;
    for (std::size_t k = 0; k < j; ++k) {
      if (k > 0) name += ':';
      name += fields[k];
    }
    // Happens for "letsgo::001", where nothing stands before the number.
    if (name.empty()) return std::nullopt;
    header.identity.source_name = std::move(name);
    header.number = std::stoi(std::string(fields[j]));
    return header;
  }
  return std::nullopt;
}

// The length is fixed, so ":stopnow:007" gives 7, while a trailer with more or fewer digits, or
// with text after them, gives nothing.
std::optional<int> parse_trailer(std::string_view line) {
  if (line.size() != kTrailerMarker.size() + 4 || !line.starts_with(kTrailerMarker)) return std::nullopt;
  const std::string_view marker = line.substr(kTrailerMarker.size());
  if (marker[0] != ':' || !all_digits(marker.substr(1))) return std::nullopt;
  return std::stoi(std::string(marker.substr(1)));
}

// ---- lines ------------------------------------------------------------------------------------

bool is_short_line_length(std::uint64_t length) {
  // Four characters carry three bytes, six bits each. Two characters left over still hold one byte
  // and three hold two, but a single one holds none, so 61 is refused while 62 and 63 pass. A line
  // of 64 is a full one.
  return length >= 2 && length <= 63 && length % 4 != 1;
}

// The first CR or LF in [p, end), or end. memchr is much faster than a loop over the bytes.
const std::uint8_t* LineSplitter::find_line_end(const std::uint8_t* p, const std::uint8_t* end) {
  // The LF is looked for first and bounds the search for a CR; otherwise text without any CR would
  // be searched to its end for each line. In "ab\r\ncd" the LF at 3 limits the second search,
  // which finds the CR at 2.
  const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const std::uint8_t* limit = lf ? static_cast<const std::uint8_t*>(lf) : end;
  const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(limit - p));
  return cr ? static_cast<const std::uint8_t*>(cr) : limit;
}

// Keeps the part of a line that a fed piece broke off. The stored text stops growing at
// kMaxKeptLine, but the lengths go on counting, so an overlong line is still measured in full.
void LineSplitter::carry(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  in_line_ = true;
  const std::size_t room = kMaxKeptLine - std::min(kMaxKeptLine, carry_.size());
  carry_.append(reinterpret_cast<const char*>(data), std::min(room, size));
  // Blanks at the end of this part are trailing ones only if nothing else follows in the next.
  // After "ab  " the trimmed length is 2 and the full one 4; a following "c" makes both 5.
  std::size_t kept = size;
  while (kept > 0 && is_blank(data[kept - 1])) --kept;
  if (kept > 0) carry_trimmed_ = carry_length_ + kept;
  carry_length_ += size;
}

// Takes quoting marks and blanks in any mixture: "> > text" has a prefix of 4. Text made of
// nothing else is all prefix.
std::size_t quote_prefix_length(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t' || text[n] == '>')) ++n;
  return n;
}

Line without_prefix(const Line& line, std::size_t prefix) {
  if (prefix == 0) return line;
  Line inner = line;
  // Text and length are shortened separately, since a long line's text may have been cut while its
  // length was not.
  inner.text = line.text.substr(std::min(prefix, line.text.size()));
  inner.length = line.length - std::min<std::uint64_t>(prefix, line.length);
  // Clearing the flag makes body_line look at the characters of the inner text itself.
  inner.alphabet = false;
  return inner;
}

// ---- finding volumes --------------------------------------------------------------------------

namespace {

// A prefix as a message shows it: quoted, a tab as \t.
std::string describe_prefix(std::string_view prefix) {
  if (prefix.empty()) return "no prefix";
  std::string text = "\"";
  for (char c : prefix) text += c == '\t' ? std::string("\\t") : std::string(1, c);
  return text + "\"";
}

}  // namespace

VolumeScanner::VolumeScanner(std::string file_name, int file_index, ScanSettings settings)
    : file_name_(std::move(file_name)), file_index_(file_index), settings_(std::move(settings)) {
  // Raw text has no header to open its volume, so it is opened here from the settings and stays
  // open until finish() ends it.
  if (settings_.raw) {
    ScannedVolume volume;
    volume.file = file_index_;
    volume.number = settings_.raw_number;
    volume.identity = settings_.raw_identity;
    open_ = volume;
    splitter_.expect_width(body_width(volume.identity));
  }
}

// A problem goes into the overall list and also into the open volume's, or among the strays when
// none is open. Anything that belongs to a volume must therefore be reported before end_volume
// clears open_.
void VolumeScanner::report(std::uint64_t line, std::string what) {
  if (open_) {
    open_->problems.add(file_name_, line, what);
  } else {
    stray_problems.add(file_name_, line, what);
  }
  problems.add(file_name_, line, std::move(what));
}

// The first prefix seen is the volume's. A line that differs is reported but does not change it,
// so the lines after it are still compared with the first.
void VolumeScanner::check_prefix(const Line& line, std::string_view prefix) {
  if (!prefix_known_) {
    open_prefix_ = prefix;
    prefix_known_ = true;
    return;
  }
  if (prefix == open_prefix_) return;
  report(line.number, "begins with " + describe_prefix(prefix) + ", while the lines of its volume begin with " +
                          describe_prefix(open_prefix_));
}

void VolumeScanner::feed(std::span<const std::uint8_t> bytes) {
  splitter_.feed(
      bytes, [this](const Line& line) { return on_line(line); },
      [this](const LineBatch& batch) { return body_batch(batch); });
}

void VolumeScanner::finish() {
  // Has to come before the test for a missing trailer: the text may end without a line end, and
  // the line handed over here can be that trailer.
  splitter_.finish([this](const Line& line) { return on_line(line); });
  if (open_ && !settings_.raw) {
    report(open_->header_line, "volume " + three_digits(open_->number) +
                                   " has no trailer line (the file ends first)");
  }
  if (open_) end_volume();
}

bool VolumeScanner::on_line(const Line& whole_line) {
  // A line of the alphabet alone is neither a header nor a trailer.
  if (whole_line.alphabet && open_) {
    // Such a line has no prefix, so there is nothing to compare once the volume's prefix is known
    // to be empty.
    if (!prefix_known_ || !open_prefix_.empty()) check_prefix(whole_line, {});
    body_line(whole_line);
    return true;
  }
  const std::size_t prefix_length = quote_prefix_length(whole_line.text);
  const std::string_view prefix = whole_line.text.substr(0, prefix_length);
  const Line line = without_prefix(whole_line, prefix_length);
  if (line.length == 0) return true;  // blank lines may have been added anywhere, quoted or not
  // In raw text a line that looks like a header or a trailer is still a body line.
  if (settings_.raw) {
    check_prefix(line, prefix);
    body_line(line);
    return true;
  }
  // False for a line whose text was cut for its length; such a line is never taken for a header or
  // trailer.
  const bool whole = line.length == line.text.size();
  if (whole && line.text.starts_with(kHeaderMarker)) {
    if (std::optional<HeaderLine> header = parse_header(line.text)) {
      if (open_) {
        report(open_->header_line, "volume " + three_digits(open_->number) +
                                       " has no trailer line (the next header is at line " +
                                       std::to_string(line.number) + ")");
        end_volume();
      }
      begin_volume(*header, line);
      // begin_volume opens nothing once the file has reached its limit of volumes.
      if (open_) {
        open_prefix_ = prefix;
        prefix_known_ = true;
      }
      return true;
    }
    // Inside an open volume a line that merely starts like a header goes on to body_line, where it
    // is counted and checked as any other.
    if (!open_) {
      report(line.number, "damaged header line");
      return true;
    }
  }
  if (whole && line.text.starts_with(kTrailerMarker)) {
    const std::optional<int> number = parse_trailer(line.text);
    if (!open_) {
      report(line.number, number ? "trailer of volume " + three_digits(*number) + " without a header line"
                                 : "damaged trailer line without a header line");
      return true;
    }
    check_prefix(line, prefix);
    if (!number) {
      report(line.number, "damaged trailer line of volume " + three_digits(open_->number));
    } else if (*number != open_->number) {
      report(line.number, "trailer of volume " + three_digits(*number) + " ends volume " +
                              three_digits(open_->number));
    }
    // Even a damaged or wrongly numbered trailer ends the volume, so the text behind it is not
    // counted as body lines.
    end_volume();
    return true;
  }
  if (open_) {
    check_prefix(line, prefix);
    body_line(line);
  } else if ((line.length == kLineChars || line.length == kNumberedLineChars) &&
             std::all_of(line.text.begin(), line.text.end(),
                         [](char c) { return safe_table()[static_cast<std::uint8_t>(c)] != 0; })) {
    // Counted without a report: a line that has a body line's width and characters but stands
    // outside any volume.
    ++stray_body_lines;
  }
  return true;
}

void VolumeScanner::begin_volume(const HeaderLine& header, const Line& line) {
  if (volumes.size() >= kMaxVolumesPerFile) {
    // Said once per file, however many headers follow.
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
}

void VolumeScanner::body_line(const Line& line) {
  ScannedVolume& volume = *open_;
  const bool numbered = volume.identity.numbered;
  const std::uint64_t width = numbered ? kNumberedLineChars : kLineChars;
  // A short line is right only at the end of a volume, so it is held back and reported when
  // another body line follows. If none does, short_line stays set, and check_run takes it as a
  // sign of the run's last volume.
  if (volume.short_line != 0) {
    report(volume.short_line, "short line of " + std::to_string(volume.short_length) +
                                  " characters before the end of the volume");
    volume.short_line = 0;
  }
  if (volume.line_count == 0) {
    volume.first_body_line = line.number;
    // The first line is hashed at once, while the last is known only at the end: its text is
    // copied below, as the view's bytes may be gone by then, and end_volume hashes the copy.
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

  if (line.length != width) {
    // A numbered volume has no short lines, as its last line is filled up to full width.
    if (!numbered && line.length < width && is_short_line_length(line.length)) {
      volume.short_line = line.number;
      volume.short_length = line.length;
    } else {
      report(line.number, "line of " + std::to_string(line.length) + " characters, expected " +
                              std::to_string(width));
    }
  }
  if (line.alphabet) return;
  const std::uint8_t* table = safe_table().data();
  const auto* text = reinterpret_cast<const std::uint8_t*>(line.text.data());
  const std::size_t size = line.text.size();
  // The quick test settles the usual case; the loop then merely finds the first bad character for
  // the message, so a line gives one such report at most. Columns count from 1, after any prefix.
  if (all_safe_chars(std::span(text, size))) return;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = text[i];
    if (table[c] == 0) {
      report(line.number, "character " + describe_char(c) + " in column " + std::to_string(i + 1) +
                              " is not one of the 64 of the alphabet");
      break;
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
    // Only this one line is taken; the prefix is known from here on.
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
    // Lines lie stride bytes apart, not width, so the last one starts count - 1 strides in.
    std::memcpy(last_line_.data(), batch.text + (batch.count - 1) * batch.stride, batch.width);
  }
  return {batch.count, true};
}

// Needs an open volume. It also resets the prefix, the hashes and the expected width, so that
// nothing carries over to the next one.
void VolumeScanner::end_volume() {
  ScannedVolume volume = std::move(*open_);
  open_.reset();
  open_prefix_.clear();
  prefix_known_ = false;
  splitter_.expect_width(0);
  if (volume.line_count > 0) last_hash_ = hash_text(std::string_view(last_line_.data(), last_line_length_));
  // Covers the first and last body line and the count, not the lines between. The factor keeps two
  // volumes with these two lines swapped from looking alike.
  volume.fingerprint = first_hash_ * 31 + last_hash_ + volume.line_count;
  first_hash_ = last_hash_ = 0;
  volumes.push_back(std::move(volume));
}

// Scans a text held whole in memory as a single file with index 0, so check_run needs just one
// name for its volumes.
ScanResult scan_text(std::span<const std::uint8_t> text, std::string_view file_name,
                     const ScanSettings& settings) {
  VolumeScanner scanner{std::string(file_name), 0, settings};
  scanner.feed(text);
  scanner.finish();
  return ScanResult{std::move(scanner.volumes), std::move(scanner.problems), scanner.stray_body_lines};
}

// ---- checking a run ---------------------------------------------------------------------------

std::string describe_numbers(const std::vector<int>& numbers) {
  // Wants the numbers in ascending order: 0, 1, 2, 5, 7 become "000 to 002, 005 and 007".
  std::vector<std::string> ranges;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    ranges.push_back(i == j ? three_digits(numbers[i])
                            : three_digits(numbers[i]) + " to " + three_digits(numbers[j]));
    i = j + 1;
  }
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) text += i + 1 == ranges.size() ? " and " : ", ";
    text += ranges[i];
  }
  return text;
}

RunCheck check_run(const std::vector<ScannedVolume>& volumes,
                   std::span<const std::string> file_names, bool raw,
                   const std::function<std::string(int)>& missing_name) {
  RunCheck check;
  if (volumes.empty()) return check;
  check.found = true;
  // The first volume decides which run this is; those with another identity are reported and then
  // left out.
  check.identity = volumes.front().identity;
  const RunIdentity& id = check.identity;
  auto name_of = [&](const ScannedVolume& v) { return file_names[v.file]; };

  // One volume per number; a second copy that looks the same is dropped quietly (the same
  // file named twice, or a volume pasted twice into a mail).
  std::array<int, 1000> index_of;
  // -1 marks a number not found. Header numbers have three digits, so 1000 entries have a place
  // for each.
  index_of.fill(-1);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const ScannedVolume& v = volumes[i];
    if (!(v.identity == id)) {
      check.problems.add(name_of(v), v.header_line,
                         "volume " + three_digits(v.number) + " of another run (" + v.identity.describe() +
                             ", while this run is " + id.describe() + ")");
      continue;
    }
    // The first volume with a number is the one used; a later one is merely compared with it.
    if (index_of[v.number] < 0) {
      index_of[v.number] = static_cast<int>(i);
      continue;
    }
    const ScannedVolume& first = volumes[index_of[v.number]];
    if (first.line_count != v.line_count || first.fingerprint != v.fingerprint) {
      std::string where = name_of(first);
      if (first.header_line > 0) where += " line " + std::to_string(first.header_line);
      check.problems.add(name_of(v), v.header_line,
                         "volume " + three_digits(v.number) + " again, differing from the one in " + where);
    }
  }
  std::vector<int> found;
  for (int n = 0; n < 1000; ++n) {
    if (index_of[n] >= 0) found.push_back(n);
  }
  // found cannot be empty, as the first volume always matches its own identity.
  const int highest = found.back();
  auto volume = [&](int n) -> const ScannedVolume& { return volumes[index_of[n]]; };
  // Raw text carries no split flag, so a second volume or a number above 0 has to show it.
  check.split = id.split || (raw && (found.size() > 1 || highest > 0));

  // Lines per volume: the count most volumes that cannot be the last agree on.
  if (check.split) {
    // The highest volume may be the run's short last one and has no vote, except a lone volume 000
    // of a split run, which cannot be the last. Line counts of 100, 100, 98 and 40 give 100 two
    // votes and 98 one, so 100 wins.
    std::map<std::uint32_t, int> votes;
    for (int n : found) {
      if (n < highest || (id.split && highest == 0)) ++votes[volume(n).line_count];
    }
    int best = 0;
    for (int n : found) {
      const auto it = votes.find(volume(n).line_count);
      // Being strictly greater, a tie goes to the count of the lowest-numbered volume.
      if (it != votes.end() && it->second > best) {
        best = it->second;
        check.lines_per_volume = it->first;
      }
    }
  }
  const std::uint32_t per_volume = check.lines_per_volume;

  // How many volumes the run has, where the format tells.
  std::optional<int> count;
  std::uint64_t total_lines = 0;
  // Rounds up to whole lines: 100 bytes at 48 a line need 3. The sum is made in 64 bits, as a size
  // near the 32-bit limit would wrap.
  if (id.numbered) total_lines = (std::uint64_t{id.size} + kBlockBytes - 1) / kBlockBytes;
  if (!raw && !id.split) {
    count = 1;
  } else if (!raw && id.numbered && per_volume > 0) {
    // Rounds up as well: 250 lines at 100 per volume need 3 volumes.
    const std::uint64_t volumes_needed = (total_lines + per_volume - 1) / per_volume;
    // A split run has at least two volumes, and three digits can number no more than 1000. Outside
    // that range count stays empty and the run is checked as one of unknown length.
    if (volumes_needed >= 2 && volumes_needed <= 1000) {
      count = static_cast<int>(volumes_needed);
    } else {
      const ScannedVolume& first = volume(found.front());
      check.problems.add(name_of(first), first.header_line,
                         "the size " + std::to_string(id.size) + " does not fit a split run of " +
                             std::to_string(per_volume) + " lines per volume");
    }
  }

  int last = highest;
  if (count) {
    last = *count - 1;
    for (int n = 0; n < *count; ++n) {
      if (index_of[n] < 0) check.missing.push_back(n);
    }
    for (int n : found) {
      if (n > last) {
        check.problems.add(name_of(volume(n)), volume(n).header_line,
                           "volume " + three_digits(n) + " lies beyond the run's last volume " +
                               three_digits(last));
      }
    }
  } else {
    // Without a known count only the gaps below the highest number are sure to be missing.
    for (int n = 0; n < highest; ++n) {
      if (index_of[n] < 0) check.missing.push_back(n);
    }
    const ScannedVolume& top = volume(highest);
    // The top volume shows itself as the last by a short line or by fewer lines than the others.
    const bool known_last =
        top.short_line != 0 || (per_volume > 0 && top.line_count < per_volume);
    if (!raw && id.split && highest == 0) {
      check.missing.push_back(1);  // a split run has two volumes at least
    } else if (!known_last && highest < 999) {
      // Nothing proves that the run ends here, so the next number is given as one that may exist;
      // 999 has no successor.
      check.next_candidate = highest + 1;
    }
  }

  // The numbers that go with check.order, ascending and without volumes beyond the last; the
  // messages about missing volumes name them.
  std::vector<int> in_run;
  for (int n : found) {
    if (n <= last) {
      check.order.push_back(static_cast<std::size_t>(index_of[n]));
      in_run.push_back(n);
    }
  }

  for (int n : in_run) {
    const ScannedVolume& v = volume(n);
    const std::string number = three_digits(n);
    // A lone volume 000 of a split run with no known count is the highest found but not the last,
    // so it is checked as an inner volume.
    const bool is_last = n == last && !(id.split && !raw && !count && highest == 0);
    if (!is_last) {
      if (v.short_line != 0) {
        check.problems.add(name_of(v), v.short_line,
                           "short line of " + std::to_string(v.short_length) + " characters in volume " +
                               number + ", which is not the last");
      }
      if (per_volume > 0 && v.line_count != per_volume) {
        check.problems.add(name_of(v), v.header_line,
                           "volume " + number + " has " + std::to_string(v.line_count) +
                               " body lines, expected " + std::to_string(per_volume));
      }
      continue;
    }
    if (id.numbered && !raw && (!check.split || count)) {
      // The last volume holds what the full ones leave over: of 250 lines in 3 volumes of 100, it
      // must have 50.
      const std::uint64_t expected =
          check.split ? total_lines - std::uint64_t(*count - 1) * per_volume : total_lines;
      if (v.line_count != expected) {
        check.problems.add(name_of(v), v.header_line,
                           "volume " + number + " has " + std::to_string(v.line_count) +
                               " body lines, but the size " + std::to_string(id.size) + " needs " +
                               std::to_string(expected));
      }
    } else if (check.split && per_volume > 0 && v.line_count > per_volume) {
      check.problems.add(name_of(v), v.header_line,
                         "volume " + number + " has " + std::to_string(v.line_count) +
                             " body lines, more than the " + std::to_string(per_volume) + " of the others");
    } else if (check.split && !raw && v.line_count == 0) {
      check.problems.add(name_of(v), v.header_line, "volume " + number + " has no body line");
    }
  }

  for (int n : check.missing) {
    check.problems.add(missing_name(n), 0,
                       std::string("missing (") + (in_run.size() == 1 ? "volume " : "volumes ") +
                           describe_numbers(in_run) + " found)");
  }
  return check;
}

// ---- decoding ---------------------------------------------------------------------------------

RunDecoder::RunDecoder(const DecodeSettings& settings, ProblemList& problems, Sink sink)
    : settings_(settings), problems_(problems), sink_(std::move(sink)) {
  // Sized once in full, because the decoding below writes straight into it at pending_size_.
  pending_.resize(kPendingBytes);
  codec_.crypt_on = settings_.crypt ? 1 : 0;
  codec_.numbering_on = settings_.numbered ? 1 : 0;
  // In a plain run a line's decoded bytes are the file's own, which lets line() and lines() decode
  // directly into the pending buffer.
  plain_ = !settings_.numbered && !settings_.crypt && !settings_.pack;
}

// Without a gap the line counter simply runs on from the volume before. After one, the next line's
// number is taken over instead of being reported.
void RunDecoder::begin_volume(bool after_gap) {
  if (after_gap) {
    resync_ = true;
    candidate_.reset();
  }
}

void RunDecoder::check_number(std::string_view field, const std::string& file,
                              std::uint64_t line_number) {
  const auto& table = safe_table();
  for (int i = 0; i < 4; ++i) codec_.raw_block[i] = table[static_cast<std::uint8_t>(field[i])];
  // Saved before the check, for the message.
  const std::uint32_t expected = codec_.line_number;
  check_line_number(codec_);
  // The number's bytes are not in order: 0 is the highest, 2 the middle and 1 the lowest. Bytes 0,
  // 5, 1 make 1 * 256 + 5 = 261.
  const std::uint32_t found = (std::uint32_t{codec_.raw_block[0]} << 16) |
                              (std::uint32_t{codec_.raw_block[2]} << 8) | codec_.raw_block[1];
  if (codec_.number_mismatch == 1) {
    // A dropped or added line shifts every number after it: one report is enough, so a line
    // that follows the wrongly numbered one takes up its numbering.
    const bool follows = candidate_ && found == ((*candidate_ + 1) & kLineNumberMask);
    // Say 10 is expected and 12 found: that is reported and 12 remembered. If 13 comes next, it
    // follows 12, so the counter moves there silently; if the numbering goes on as expected
    // instead, the candidate is forgotten and the one report stands.
    if (resync_ || follows) {
      codec_.line_number = found;
      candidate_.reset();
    } else {
      problems_.add(file, line_number,
                    "line number " + std::to_string(found) + ", expected " + std::to_string(expected));
      candidate_ = found;
    }
  } else {
    candidate_.reset();
  }
  // Good for one line only, whether or not its number matched.
  resync_ = false;
  advance_line_number(codec_);
}

bool RunDecoder::put(std::span<const std::uint8_t> bytes) {
  if (sink_failed_) return false;
  // Flushing first keeps the bytes in order. It also means that a piece as large as the buffer,
  // which goes straight to the sink below, finds nothing pending ahead of it.
  if (pending_size_ + bytes.size() > kPendingBytes) flush_output();
  if (bytes.size() >= kPendingBytes) {
    if (!sink_failed_ && !sink_(bytes)) sink_failed_ = true;
  } else if (constexpr std::size_t kBlock = kBlockBytes; bytes.size() == kBlock) {
    std::memcpy(pending_.data() + pending_size_, bytes.data(), kBlock);  // the usual piece, no call
    pending_size_ += kBlock;
  } else {
    std::memcpy(pending_.data() + pending_size_, bytes.data(), bytes.size());
    pending_size_ += bytes.size();
  }
  // Counts the bytes handed in, even when the sink has just failed on them.
  bytes_out_ += bytes.size();
  return !sink_failed_;
}

void RunDecoder::flush_output() {
  if (pending_size_ > 0 && !sink_failed_ && !sink_(std::span(pending_.data(), pending_size_))) sink_failed_ = true;
  // Emptied even after a failure, so there is room for the next line; sink_failed_ remembers that
  // bytes were lost.
  pending_size_ = 0;
}

void RunDecoder::report_unpack(UnpackResult result, const std::string& file,
                               std::uint64_t line_number) {
  const char* what = "";
  switch (result) {
    case UnpackResult::ok: return;
    case UnpackResult::no_clear_code: what = "does not begin with a clear code"; break;
    case UnpackResult::undefined_code: what = "holds a code that is not yet defined"; break;
    case UnpackResult::truncated: what = "ends before its end code"; break;
    case UnpackResult::data_after_end: what = "goes on after its end code"; break;
  }
  problems_.add(file, line_number,
                std::string(settings_.crypt ? "wrong password or damaged data" : "damaged data") +
                    " (the packed stream " + what + ")");
  // Stops further unpacking, so a run gives one such report and not one for each line that
  // follows.
  unpack_failed_ = true;
}

void RunDecoder::unpack(std::span<const std::uint8_t> bytes, const std::string& file,
                        std::uint64_t line_number, bool last) {
  if (unpack_failed_ || unpack_ended_) return;
  const UnpackResult result =
      unpacker_.feed(bytes, [this](std::span<const std::uint8_t> out) { put(out); });
  // A raw numbered volume has no size to trim its last block with; the end code marks where the
  // packed stream stops, and the rest of that block is the encoder's leftovers.
  if (result == UnpackResult::data_after_end && settings_.raw && settings_.numbered && last) {
    unpack_ended_ = true;
    return;
  }
  report_unpack(result, file, line_number);
}

void RunDecoder::line(std::string_view text, const std::string& file, std::uint64_t line_number,
                      bool last) {
  // Numbers are checked even when nothing is decoded or decoding has failed. The text must have at
  // least kLineChars characters, or substr throws.
  if (settings_.numbered) check_number(text.substr(kLineChars, 4), file, line_number);
  if (!settings_.decode || unpack_failed_ || sink_failed_) return;
  // The usual line of a plain run: its bytes are the file's, decoded where they are to be held.
  if (plain_ && text.size() == kLineChars) {
    if (pending_size_ + kBlockBytes > kPendingBytes) flush_output();
    decode_whole_line(reinterpret_cast<const std::uint8_t*>(text.data()), pending_.data() + pending_size_);
    pending_size_ += kBlockBytes;
    decoded_ += kBlockBytes;
    bytes_out_ += kBlockBytes;
    return;
  }
  const std::string_view data = settings_.numbered ? text.substr(0, kLineChars) : text;
  // Maps the safe characters back and decodes them in one pass (from_safe_char, then
  // decode_block with data.size() / 4 groups and a data.size() % 4 tail).
  decode_safe_line(codec_, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  std::uint64_t count = codec_.block_count;
  // The numbered last line always holds 48 bytes; the size says how many belong to the file.
  if (settings_.size) count = std::min(count, *settings_.size - std::min(*settings_.size, decoded_));
  // Counts the bytes the lines yield before any unpacking, and the size is measured against that.
  // With a size of 100 the first two lines give 48 each and the third min(48, 100 - 96) = 4; lines
  // after that give 0.
  decoded_ += count;
  const std::span<const std::uint8_t> bytes(codec_.raw_block.data(), static_cast<std::size_t>(count));
  if (settings_.pack) {
    unpack(bytes, file, line_number, last);
  } else {
    put(bytes);
  }
}

std::size_t RunDecoder::lines(const LineBatch& batch, const std::string& file, bool last) {
  // Runs that need a number check, a password or unpacking go line by line; only the batch's final
  // line can be the run's last. The result is the number of lines taken, which is smaller than the
  // batch if the sink fails on the way.
  if (!plain_ || !settings_.decode || unpack_failed_ || sink_failed_ || batch.width != kLineChars) {
    for (std::size_t k = 0; k < batch.count; ++k) {
      const Line each = batch.line(k);
      line(each.text, file, each.number, last && k + 1 == batch.count);
      if (sink_failed_) return k + 1;
    }
    return batch.count;
  }
  std::size_t done = 0;
  while (done < batch.count) {
    // 65536 bytes hold 1365 whole lines of 48, with 16 bytes left unused before each flush.
    if (pending_size_ + kBlockBytes > kPendingBytes) {
      flush_output();
      if (sink_failed_) {
        // As `line` does: the line that found the sink failed is still taken, and the last.
        decode_whole_line(batch.text + done * batch.stride, pending_.data());
        pending_size_ = kBlockBytes;
        decoded_ += kBlockBytes;
        bytes_out_ += kBlockBytes;
        return done + 1;
      }
    }
    // At least 1, since the test above made room for a line, so the loop always moves on.
    const std::size_t count = std::min((kPendingBytes - pending_size_) / kBlockBytes, batch.count - done);
    decode_whole_lines(batch.text + done * batch.stride, batch.stride, count, pending_.data() + pending_size_);
    pending_size_ += count * kBlockBytes;
    decoded_ += count * kBlockBytes;
    bytes_out_ += count * kBlockBytes;
    done += count;
  }
  return batch.count;
}

void RunDecoder::skip_line() {
  // Keeps the counter in step over a line that is not decoded, so that the next one is not
  // reported for its number.
  if (settings_.numbered) advance_line_number(codec_);
}

void RunDecoder::finish(const std::string& file, std::uint64_t line_number) {
  // Comes before the tests, so that bytes decoded ahead of a failure in the packed stream still
  // reach the sink.
  flush_output();
  if (!settings_.decode || !settings_.pack || unpack_failed_ || unpack_ended_ || sink_failed_) return;
  // Only now can a packed stream that stops before its end code be told from one that has more
  // lines to come.
  report_unpack(unpacker_.finish(), file, line_number);
}

// ---- the output name --------------------------------------------------------------------------

std::optional<std::string> header_file_name(std::string_view name) {
  // Looks at the whole name, including a directory part that safe_file_name cuts off afterwards,
  // and accepts printable ASCII alone.
  for (char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte > 0x7E) return std::nullopt;
  }
  std::optional<std::string> file = safe_file_name(name);
  // A leading dot hides a file on Unix, and many commands read a leading dash as an option.
  if (file && (file->front() == '.' || file->front() == '-')) return std::nullopt;
  return file;
}

std::string shown(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Control characters in a name could otherwise steer the terminal. Bytes from 0x80 up are
    // kept, so names in UTF-8 stay readable.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

std::optional<std::string> safe_file_name(std::string_view name) {
  // Keeps what follows the last separator or colon: "C:\x\a.txt" gives "a.txt", while "dir/"
  // leaves nothing and is refused below.
  const std::size_t cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Refuses control characters but lets bytes above 127 through, unlike header_file_name.
    if (byte < 32 || byte == 127) return std::nullopt;
  }
  return std::string(name);
}

}  // namespace quil::unquil
