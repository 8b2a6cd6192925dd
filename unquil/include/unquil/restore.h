// The restore tool's logic without I/O: finding volumes in text, checking that they make one
// whole run, and decoding a run's lines back into the file's bytes.
//
// Volumes may sit inside other text (a saved mail, a forum post, several pasted one after
// another): only lines between a header and its trailer count. Line ends may be CR LF, LF or CR,
// trailing blanks and tabs may have been added or stripped, blank lines may have been added, and
// every line of a volume may carry the same prefix of blanks, tabs and reply quoting ("> ",
// "> > ", ">>"); none of that is damage. Everything else that differs from what quil writes is
// a problem, named with its file and line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "lzw/lzw.h"

namespace quil::unquil {

// ---- problems ---------------------------------------------------------------------------------

struct Problem {
  std::string file;
  std::uint64_t line = 0;  // 0: the problem belongs to the file (or a missing file) as a whole
  std::string what;
};

// "REPORT.001 line 17: line number 1040, expected 1039" or "REPORT.002: missing (...)".
std::string format_problem(const Problem& problem);

// Damage can repeat on every line of a large file, so only the first problems are kept in full
// and the rest are counted.
struct ProblemList {
  static constexpr std::size_t kMaxKept = 200;
  std::vector<Problem> kept;
  std::uint64_t total = 0;

  void add(std::string file, std::uint64_t line, std::string what);
  void append(const ProblemList& other);
  bool empty() const { return total == 0; }
};

// ---- the header line --------------------------------------------------------------------------

// What every volume of one run shares: the source name and the flags of the header line.
struct RunIdentity {
  std::string source_name;
  bool split = false;     // S
  bool crypt = false;     // P
  bool pack = false;      // L
  bool numbered = false;  // N
  // With N: the byte count the lines carry (the packed file's length with L).
  std::uint32_t size = 0;

  bool operator==(const RunIdentity&) const = default;
  // The header's fields after "letsgo:" without the volume number, e.g. "REPORT.DOC:S:N:1000".
  std::string describe() const;
};

struct HeaderLine {
  RunIdentity identity;
  int number = 0;  // 0 to 999
};

// letsgo:NAME:000[:S][:P][:L][:N:size], flags in that order. NAME may itself hold ':' (a drive
// prefix such as A:README.TXT), so the fields are read from the end.
std::optional<HeaderLine> parse_header(std::string_view line);
// ":stopnow:000": the volume number, or nothing when the line is no well-formed trailer.
std::optional<int> parse_trailer(std::string_view line);

// ---- lines ------------------------------------------------------------------------------------

struct Line {
  // Trailing blanks and tabs removed; cut to kMaxKeptLine characters when longer.
  std::string_view text;
  std::uint64_t length = 0;  // the full length after the trailing blanks are removed
  std::uint64_t number = 0;  // from 1 within its file
  std::uint64_t offset = 0;  // of the line's first byte within its file
  // Known to hold only characters of the safe alphabet (false says nothing either way).
  bool alphabet = false;
};

// Lines of the expected width taken together: `count` of them one after the other from `text`,
// each `width` characters of the alphabet and then the same line end, `stride` bytes apart in
// all; the first is line `number` at `offset`.
struct LineBatch {
  const std::uint8_t* text = nullptr;
  std::size_t count = 0;
  std::size_t width = 0;
  std::size_t stride = 0;
  std::uint64_t number = 0;
  std::uint64_t offset = 0;

  // Line k of the batch, as it is handed out one by one.
  Line line(std::size_t k) const {
    return Line{std::string_view(reinterpret_cast<const char*>(text + k * stride), width), width, number + k,
                offset + k * stride, true};
  }
};

// What a batch's callback did with it: took its first `lines` lines, and whether it wants the
// lines after them. Taking none and going on leaves the batch's first line to the callback for
// single lines.
struct BatchTaken {
  std::size_t lines = 0;
  bool go_on = true;
};

// Splits a file's bytes, fed in pieces of any size, into lines at CR LF, LF or CR.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxKeptLine = 1024;
  // The callback returns false to stop; nothing more is handed out then. feed and finish take
  // any callable of this form; a template, so that the call for every line is a direct one.
  using OnLine = std::function<bool(const Line&)>;

  explicit LineSplitter(std::uint64_t first_offset = 0, std::uint64_t first_number = 1)
      : offset_(first_offset), line_start_(first_offset), number_(first_number) {}
  template <typename OnLineFn>
  void feed(std::span<const std::uint8_t> bytes, OnLineFn&& on_line) {
    feed(bytes, on_line, [&](const LineBatch& batch) { return each_line(batch, on_line); });
  }
  // The same, with the lines of the expected width handed to `on_batch` in batches (a callable
  // taking a const LineBatch& and giving a BatchTaken) instead of line by line to `on_line`.
  template <typename OnLineFn, typename OnBatchFn>
  void feed(std::span<const std::uint8_t> bytes, OnLineFn&& on_line, OnBatchFn&& on_batch);
  // Hands a batch's lines to `on_line` one by one, as a batch's callback may.
  template <typename OnLineFn>
  static BatchTaken each_line(const LineBatch& batch, OnLineFn&& on_line) {
    for (std::size_t k = 0; k < batch.count; ++k) {
      if (!on_line(batch.line(k))) return {k + 1, false};
    }
    return {batch.count, true};
  }
  // Hands out a last line that has no line end.
  template <typename OnLineFn>
  void finish(OnLineFn&& on_line);
  bool stopped() const { return stopped_; }
  // The width of the lines expected next (0: none in particular), which may change between any
  // two lines. Lines of exactly that many characters of the alphabet, each with the same line
  // end as the first and all in one piece, are taken where they lie as a batch, without a search
  // for their ends; every other line takes the general way. Either way the lines are the same.
  void expect_width(std::size_t width) { width_ = width; }

 private:
  static bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t'; }
  static bool is_line_end(std::uint8_t c) { return c == '\r' || c == '\n'; }
  static const std::uint8_t* find_line_end(const std::uint8_t* p, const std::uint8_t* end);
  void carry(const std::uint8_t* data, std::size_t size);
  // Moves past the line end at `q` (CR, LF or CR LF; an LF in the next piece is left for it).
  const std::uint8_t* past_line_end(const std::uint8_t* q, const std::uint8_t* end) {
    offset_ += 1;
    if (*q == '\r') {
      if (q + 1 < end) {
        if (q[1] == '\n') {
          ++q;
          ++offset_;
        }
      } else {
        pending_cr_ = true;
      }
    }
    ++number_;
    line_start_ = offset_;
    return q + 1;
  }

  std::string carry_;            // a line begun in an earlier piece, at most kMaxKeptLine chars
  std::uint64_t carry_length_ = 0;
  std::uint64_t carry_trimmed_ = 0;  // carry_length_ without trailing blanks and tabs
  bool in_line_ = false;         // carry_ holds the start of an unfinished line
  bool pending_cr_ = false;      // the last piece ended in CR: an LF next belongs to it
  bool stopped_ = false;
  std::size_t width_ = 0;        // of the lines expected next, 0 when none
  std::uint64_t offset_;         // of the next byte fed
  std::uint64_t line_start_;     // of the line being read
  std::uint64_t number_;         // of the line being read
};

template <typename OnLineFn, typename OnBatchFn>
void LineSplitter::feed(std::span<const std::uint8_t> bytes, OnLineFn&& on_line, OnBatchFn&& on_batch) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end && !stopped_) {
    if (pending_cr_) {
      pending_cr_ = false;
      if (*p == '\n') {
        ++p;
        ++offset_;
        line_start_ = offset_;
        continue;
      }
    }
    // The usual lines of a volume: each one's end is where its width puts it, and checking that
    // their characters are all of the alphabet also shows that none of them is a line end or a
    // blank.
    if (const std::size_t width = width_;
        width != 0 && !in_line_ && static_cast<std::size_t>(end - p) > width && is_line_end(p[width])) {
      const std::uint8_t* const first_end = p + width;
      const bool lone_cr = *first_end == '\r' && (first_end + 1 == end || first_end[1] != '\n');
      const std::size_t end_size = *first_end == '\r' && !lone_cr ? 2 : 1;
      const std::size_t stride = width + end_size;
      std::size_t count = count_safe_lines(std::span(p, end), width, std::span(first_end, end_size));
      // A CR followed by LF ends its line with both: such a line after lines that end in a lone
      // CR starts the next batch.
      if (lone_cr && count > 1 && p + count * stride < end && p[count * stride] == '\n') --count;
      const BatchTaken taken =
          count > 0 ? on_batch(LineBatch{p, count, width, stride, number_, line_start_}) : BatchTaken{};
      if (const std::size_t lines = std::min(taken.lines, count); lines > 0 || !taken.go_on) {
        p += lines * stride;
        offset_ += lines * stride;
        number_ += lines;
        line_start_ = offset_;
        // Whether an LF at the start of the next piece belongs to the last line's CR.
        if (lone_cr && lines > 0 && p == end) pending_cr_ = true;
        if (!taken.go_on) stopped_ = true;
        continue;
      }
    }
    const std::uint8_t* q = find_line_end(p, end);
    const std::size_t size = static_cast<std::size_t>(q - p);
    if (q == end) {
      carry(p, size);
      offset_ += size;
      break;
    }
    Line line{{}, 0, number_, line_start_};
    if (in_line_) {
      carry(p, size);
      const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(carry_trimmed_, carry_.size()));
      line.text = std::string_view(carry_).substr(0, kept);
      line.length = carry_trimmed_;
    } else {
      std::size_t trimmed = size;
      while (trimmed > 0 && is_blank(p[trimmed - 1])) --trimmed;
      line.text = std::string_view(reinterpret_cast<const char*>(p), std::min(trimmed, kMaxKeptLine));
      line.length = trimmed;
    }
    const bool go_on = on_line(line);
    if (in_line_) {
      carry_.clear();
      carry_length_ = carry_trimmed_ = 0;
      in_line_ = false;
    }
    offset_ += size;
    p = past_line_end(q, end);
    if (!go_on) stopped_ = true;
  }
}

template <typename OnLineFn>
void LineSplitter::finish(OnLineFn&& on_line) {
  pending_cr_ = false;
  if (in_line_ && !stopped_) {
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(carry_trimmed_, carry_.size()));
    const Line line{std::string_view(carry_).substr(0, kept), carry_trimmed_, number_, line_start_};
    if (!on_line(line)) stopped_ = true;
    ++number_;
  }
  carry_.clear();
  carry_length_ = carry_trimmed_ = 0;
  in_line_ = false;
}

// The number of characters a body line has when its block is short (1 to 47 bytes); false for
// lengths that no block encodes to.
bool is_short_line_length(std::uint64_t length);

// The prefix that reply quoting or indentation puts before a line: its leading blanks, tabs and
// '>' characters. No line that quil writes begins with one of them.
std::size_t quote_prefix_length(std::string_view text);
// The line without that prefix: its text, its length and, for a line without one, what is known
// of its characters. `prefix` is the prefix's length (the prefix itself is line.text's start).
Line without_prefix(const Line& line, std::size_t prefix);

// ---- finding volumes --------------------------------------------------------------------------

struct ScannedVolume {
  int file = 0;                     // index of the file it was found in
  int number = 0;                   // 0 to 999
  RunIdentity identity;
  std::uint64_t header_line = 0;    // 0 for a raw volume
  std::uint64_t start_offset = 0;   // of the header line (raw: 0); the second pass starts here
  std::uint64_t first_body_line = 0;
  std::uint64_t last_body_line = 0;
  std::uint32_t line_count = 0;     // body lines, blank lines not counted
  std::uint64_t short_line = 0;     // line number of a short last body line, or 0
  std::uint64_t short_length = 0;
  // Tells two copies of a volume apart cheaply: a hash of the first and last body lines.
  std::uint64_t fingerprint = 0;
  // The problems found between its header and its trailer (also in VolumeScanner::problems).
  ProblemList problems;
};

struct ScanSettings {
  // Raw volumes: the whole file is one volume's body; identity and number are given.
  bool raw = false;
  RunIdentity raw_identity;
  int raw_number = 0;
};

// Finds the volumes in one file's text. Problems name the file as `file_name`.
class VolumeScanner {
 public:
  static constexpr std::size_t kMaxVolumesPerFile = 4000;

  VolumeScanner(std::string file_name, int file_index, ScanSettings settings);
  void feed(std::span<const std::uint8_t> bytes);
  void finish();

  std::vector<ScannedVolume> volumes;
  // Every problem in the order of the lines; of them, those outside every volume also here.
  ProblemList problems;
  ProblemList stray_problems;
  // Lines outside every volume that look like body lines: a hint that /R is missing.
  std::uint64_t stray_body_lines = 0;

 private:
  bool on_line(const Line& line);
  void begin_volume(const HeaderLine& header, const Line& line);
  void body_line(const Line& line);
  BatchTaken body_batch(const LineBatch& batch);
  void end_volume();
  void report(std::uint64_t line, std::string what);
  // Reports a line of the open volume whose prefix is not the volume's.
  void check_prefix(const Line& line, std::string_view prefix);

  std::string file_name_;
  int file_index_;
  ScanSettings settings_;
  LineSplitter splitter_;
  std::optional<ScannedVolume> open_;  // the volume whose trailer has not come yet
  std::string open_prefix_;            // the prefix of its lines (raw: set by the first line)
  bool prefix_known_ = false;
  std::uint64_t first_hash_ = 0, last_hash_ = 0;
  // The latest body line of the open volume, for its fingerprint. A fixed array: every body line
  // passes through here, and a string's assign costs more than the copy itself.
  std::array<char, LineSplitter::kMaxKeptLine> last_line_{};
  std::size_t last_line_length_ = 0;
  bool too_many_reported_ = false;
};

struct ScanResult {
  std::vector<ScannedVolume> volumes;
  ProblemList problems;
  std::uint64_t stray_body_lines = 0;
};

// The whole of one file's text at once; what the fuzz targets call.
ScanResult scan_text(std::span<const std::uint8_t> text, std::string_view file_name,
                     const ScanSettings& settings);

// ---- checking a run ---------------------------------------------------------------------------

struct RunCheck {
  bool found = false;         // any volume at all
  RunIdentity identity;       // of the run: the first volume found decides
  bool split = false;         // more than one volume
  // The run's volumes in order of their numbers, as indexes into the scanned volumes; numbers
  // that are missing have no entry.
  std::vector<std::size_t> order;
  // Numbers that must be found for the run to be whole, and one more number worth looking for
  // when the last volume found may not be the run's last (-1: none).
  std::vector<int> missing;
  int next_candidate = -1;
  std::uint32_t lines_per_volume = 0;  // 0 when not known
  ProblemList problems;
};

// Looks at the volumes found so far as one run. `file_names` names the files by index;
// `missing_name(n)` gives the file name that volume n would have.
RunCheck check_run(const std::vector<ScannedVolume>& volumes,
                   std::span<const std::string> file_names, bool raw,
                   const std::function<std::string(int)>& missing_name);

// "000 to 001 and 003".
std::string describe_numbers(const std::vector<int>& numbers);

// ---- decoding ---------------------------------------------------------------------------------

struct DecodeSettings {
  bool numbered = false;
  bool crypt = false;
  bool pack = false;
  bool raw = false;
  // Whether to decode at all; when false only the line numbers are checked.
  bool decode = true;
  // With N and a header: the byte count the lines carry.
  std::optional<std::uint64_t> size;
};

// Decodes a run's body lines in order: checks the line numbers, deciphers, trims the numbered
// last block to the size, unpacks, and hands the file's bytes to the sink.
class RunDecoder {
 public:
  // Returns false when the bytes could not be written; decoding stops then.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  RunDecoder(const DecodeSettings& settings, ProblemList& problems, Sink sink);
  void set_password(const char* password) { quil::set_password(codec_, password); }
  // At the start of each volume; `after_gap` when volumes before it are missing, so that its
  // line numbers are taken as they come instead of being reported again.
  void begin_volume(bool after_gap);
  // One body line (alphabet and length already checked). `last` marks the run's last line.
  void line(std::string_view text, const std::string& file, std::uint64_t line_number, bool last);
  // The lines of a batch, as `line` takes them one by one, `last` marking the batch's last line
  // as the run's last; the usual lines of a plain run all at once. Gives the number taken: all
  // of them, or fewer when the sink failed (decoding stops after the line that found it failed,
  // as with `line`).
  std::size_t lines(const LineBatch& batch, const std::string& file, bool last);
  // A body line that the first pass found damaged: it only takes its place in the numbering.
  void skip_line();
  // After the last line; also hands the sink what is still held.
  void finish(const std::string& file, std::uint64_t line_number);

  bool sink_failed() const { return sink_failed_; }
  std::uint64_t bytes_out() const { return bytes_out_; }

 private:
  void check_number(std::string_view field, const std::string& file, std::uint64_t line_number);
  void unpack(std::span<const std::uint8_t> bytes, const std::string& file,
              std::uint64_t line_number, bool last);
  void report_unpack(UnpackResult result, const std::string& file, std::uint64_t line_number);
  bool put(std::span<const std::uint8_t> bytes);
  void flush_output();

  DecodeSettings settings_;
  ProblemList& problems_;
  Sink sink_;
  CodecState codec_;
  LzwUnpacker unpacker_;
  bool resync_ = false;            // take the next line number as it comes (after a gap)
  std::optional<std::uint32_t> candidate_;  // a wrong number just reported; its successor resyncs
  std::uint64_t decoded_ = 0;      // bytes decoded from the lines so far
  std::uint64_t bytes_out_ = 0;
  bool unpack_failed_ = false;
  bool unpack_ended_ = false;      // a raw numbered run's stream ended inside its last block
  bool sink_failed_ = false;
  // Neither numbered, enciphered nor packed: a line's bytes are the file's as they come.
  bool plain_ = false;
  // The file's bytes go to the sink in large pieces rather than 48 at a time; finish hands over
  // the rest, so a failure of the sink shows by then at the latest. pending_ keeps its full size;
  // pending_size_ bytes of it are in use.
  std::vector<std::uint8_t> pending_;
  std::size_t pending_size_ = 0;
};

// ---- the output name --------------------------------------------------------------------------

// The file-name part of a name from a header or a switch: what follows the last '/', '\' and
// ':' (a directory or a drive prefix is stripped). Nothing when that is empty, "." or "..", or
// holds a control character: no volume can make the tool write outside its output directory.
std::optional<std::string> safe_file_name(std::string_view name);
// The same for a name that a volume's header gives, which nobody chose on this machine: also
// nothing when the name holds a byte outside printable ASCII, or its file-name part begins with
// "." (a hidden file such as .bashrc) or "-" (which a later command would take for an option).
std::optional<std::string> header_file_name(std::string_view name);

// A name as it may be shown on a terminal: bytes below 0x20 and 0x7F become '?'.
std::string shown(std::string_view name);

}  // namespace quil::unquil
