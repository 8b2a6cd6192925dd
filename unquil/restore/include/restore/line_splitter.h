// A file's bytes, fed in pieces of any size, as lines; and the prefix that quoting or indenting
// puts before every line of a volume.
//
// Line ends may be CR LF, LF or CR, and trailing blanks and tabs may have been added or
// stripped: neither is damage, so lines are handed out without them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quil::unquil {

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
  // The batch's lines end in a CR alone, so an LF after the last one may still belong to it.
  bool ends_in_lone_cr() const { return stride == width + 1 && text[width] == '\r'; }
};

// What a batch's callback did with it: took its first `lines` lines, and whether it wants the
// lines after them. Taking none and going on leaves the batch's first line to the callback for
// single lines.
struct BatchTaken {
  std::size_t lines = 0;
  bool go_on = true;
};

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
  void feed(std::span<const std::uint8_t> bytes, OnLineFn&& on_line, OnBatchFn&& on_batch) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end && !stopped_) {
      if (pending_cr_) {
        p = past_pending_lf(p);
        continue;
      }
      if (const std::uint8_t* after = take_batch(p, end, on_batch)) {
        p = after;
        continue;
      }
      p = take_line(p, end, on_line);
    }
  }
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
  void finish(OnLineFn&& on_line) {
    pending_cr_ = false;
    if (in_line_ && !stopped_) {
      if (!on_line(carried_line())) stopped_ = true;
      ++number_;
    }
    clear_carry();
  }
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

  // The last piece ended in CR: an LF at `p` belongs to it. Gives the byte after that LF, or
  // `p` when there is none.
  const std::uint8_t* past_pending_lf(const std::uint8_t* p) {
    pending_cr_ = false;
    if (*p != '\n') return p;
    ++offset_;
    line_start_ = offset_;
    return p + 1;
  }

  // The usual lines of a volume, taken where they lie when `on_batch` wants them: gives the byte
  // after the lines taken, or nullptr when the lines at `p` take the general way.
  template <typename OnBatchFn>
  const std::uint8_t* take_batch(const std::uint8_t* p, const std::uint8_t* end, OnBatchFn& on_batch) {
    if (width_ == 0 || in_line_ || static_cast<std::size_t>(end - p) <= width_ || !is_line_end(p[width_])) {
      return nullptr;
    }
    const LineBatch batch = whole_lines_at(p, end);
    if (batch.count == 0) return nullptr;
    const BatchTaken taken = on_batch(batch);
    const std::size_t lines = std::min(taken.lines, batch.count);
    if (lines == 0 && taken.go_on) return nullptr;
    return past_batch(batch, lines, taken.go_on, end);
  }
  LineBatch whole_lines_at(const std::uint8_t* p, const std::uint8_t* end) const;
  const std::uint8_t* past_batch(const LineBatch& batch, std::size_t lines, bool go_on,
                                 const std::uint8_t* end);

  // One line the general way: handed out when its end is in this piece, else carried to the next
  // piece. Gives the byte after it (`end` when it is carried).
  template <typename OnLineFn>
  const std::uint8_t* take_line(const std::uint8_t* p, const std::uint8_t* end, OnLineFn& on_line) {
    const std::uint8_t* q = find_line_end(p, end);
    const std::size_t size = static_cast<std::size_t>(q - p);
    if (q == end) {
      carry(p, size);
      offset_ += size;
      return end;
    }
    const bool go_on = on_line(line_ending_here(p, size));
    clear_carry();
    offset_ += size;
    p = past_line_end(q, end);
    if (!go_on) stopped_ = true;
    return p;
  }
  // The line whose last `size` bytes (before its line end) are at `p`, with what was carried.
  Line line_ending_here(const std::uint8_t* p, std::size_t size);
  Line carried_line() const;
  void carry(const std::uint8_t* data, std::size_t size);
  void clear_carry() {
    if (!in_line_) return;
    carry_.clear();
    carry_length_ = carry_trimmed_ = 0;
    in_line_ = false;
  }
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

  std::string carry_;  // a line begun in an earlier piece, at most kMaxKeptLine chars
  std::uint64_t carry_length_ = 0;
  std::uint64_t carry_trimmed_ = 0;  // carry_length_ without trailing blanks and tabs
  bool in_line_ = false;             // carry_ holds the start of an unfinished line
  bool pending_cr_ = false;          // the last piece ended in CR: an LF next belongs to it
  bool stopped_ = false;
  std::size_t width_ = 0;     // of the lines expected next, 0 when none
  std::uint64_t offset_;      // of the next byte fed
  std::uint64_t line_start_;  // of the line being read
  std::uint64_t number_;      // of the line being read
};

// The prefix that reply quoting or indentation puts before a line: its leading blanks, tabs and
// '>' characters. No line that quil writes begins with one of them.
std::size_t quote_prefix_length(std::string_view text);
// The line without that prefix: its text, its length and, for a line without one, what is known
// of its characters. `prefix` is the prefix's length (the prefix itself is line.text's start).
Line without_prefix(const Line& line, std::size_t prefix);
// The line without whatever prefix it has.
inline Line without_prefix(const Line& line) { return without_prefix(line, quote_prefix_length(line.text)); }

}  // namespace quil::unquil
