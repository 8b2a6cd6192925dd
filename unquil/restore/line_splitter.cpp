#include "restore/line_splitter.h"

#include <cstring>

#include "codec/codec.h"

namespace quil::unquil {

// The first CR or LF in [p, end), or end. memchr is much faster than a loop over the bytes.
const std::uint8_t* LineSplitter::find_line_end(const std::uint8_t* p, const std::uint8_t* end) {
  const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const std::uint8_t* limit = lf ? static_cast<const std::uint8_t*>(lf) : end;
  const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(limit - p));
  return cr ? static_cast<const std::uint8_t*>(cr) : limit;
}

// The lines at `p` whose end is where the expected width puts it: checking that their characters
// are all of the alphabet also shows that none of them is a line end or a blank.
LineBatch LineSplitter::whole_lines_at(const std::uint8_t* p, const std::uint8_t* end) const {
  const std::size_t width = width_;
  const std::uint8_t* const first_end = p + width;
  const bool lone_cr = *first_end == '\r' && (first_end + 1 == end || first_end[1] != '\n');
  const std::size_t end_size = *first_end == '\r' && !lone_cr ? 2 : 1;
  const std::size_t stride = width + end_size;
  std::size_t count = count_safe_lines(std::span(p, end), width, std::span(first_end, end_size));
  // A CR followed by LF ends its line with both: such a line after lines that end in a lone CR
  // starts the next batch.
  if (lone_cr && count > 1 && p + count * stride < end && p[count * stride] == '\n') --count;
  return LineBatch{p, count, width, stride, number_, line_start_};
}

const std::uint8_t* LineSplitter::past_batch(const LineBatch& batch, std::size_t lines, bool go_on,
                                             const std::uint8_t* end) {
  const std::uint8_t* p = batch.text + lines * batch.stride;
  offset_ += lines * batch.stride;
  number_ += lines;
  line_start_ = offset_;
  // Whether an LF at the start of the next piece belongs to the last line's CR.
  if (batch.ends_in_lone_cr() && lines > 0 && p == end) pending_cr_ = true;
  if (!go_on) stopped_ = true;
  return p;
}

Line LineSplitter::line_ending_here(const std::uint8_t* p, std::size_t size) {
  if (in_line_) {
    carry(p, size);
    return carried_line();
  }
  std::size_t trimmed = size;
  while (trimmed > 0 && is_blank(p[trimmed - 1])) --trimmed;
  return Line{std::string_view(reinterpret_cast<const char*>(p), std::min(trimmed, kMaxKeptLine)), trimmed,
              number_, line_start_};
}

Line LineSplitter::carried_line() const {
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(carry_trimmed_, carry_.size()));
  return Line{std::string_view(carry_).substr(0, kept), carry_trimmed_, number_, line_start_};
}

void LineSplitter::carry(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  in_line_ = true;
  const std::size_t room = kMaxKeptLine - std::min(kMaxKeptLine, carry_.size());
  carry_.append(reinterpret_cast<const char*>(data), std::min(room, size));
  std::size_t kept = size;
  while (kept > 0 && is_blank(data[kept - 1])) --kept;
  if (kept > 0) carry_trimmed_ = carry_length_ + kept;
  carry_length_ += size;
}

std::size_t quote_prefix_length(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t' || text[n] == '>')) ++n;
  return n;
}

Line without_prefix(const Line& line, std::size_t prefix) {
  if (prefix == 0) return line;
  Line inner = line;
  inner.text = line.text.substr(std::min(prefix, line.text.size()));
  inner.length = line.length - std::min<std::uint64_t>(prefix, line.length);
  inner.alphabet = false;
  return inner;
}

}  // namespace quil::unquil
