#include "restore/run_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "restore/body_line.h"

namespace quil::unquil {
namespace {

// What RunDecoder holds for its sink before handing it over.
constexpr std::size_t kPendingBytes = 1 << 16;
constexpr std::size_t kBlock = kBlockBytes;

}  // namespace

DecodeSettings DecodeSettings::of(const RunIdentity& identity, bool raw) {
  DecodeSettings settings;
  settings.numbered = identity.numbered;
  settings.crypt = identity.crypt;
  settings.pack = identity.pack;
  settings.raw = raw;
  if (identity.numbered && !raw) settings.size = identity.size;
  return settings;
}

RunDecoder::RunDecoder(const DecodeSettings& settings, ProblemList& problems, Sink sink)
    : settings_(settings), problems_(problems), sink_(std::move(sink)) {
  pending_.resize(kPendingBytes);
  codec_.crypt_on = settings_.crypt ? 1 : 0;
  codec_.numbering_on = settings_.numbered ? 1 : 0;
  plain_ = !settings_.numbered && !settings_.crypt && !settings_.pack;
}

void RunDecoder::begin_volume(bool after_gap) {
  if (after_gap) {
    resync_ = true;
    candidate_.reset();
  }
}

void RunDecoder::check_number(std::string_view field, const std::string& file, std::uint64_t line_number) {
  const auto& table = safe_char_table();
  for (std::size_t i = 0; i < 4; ++i) codec_.raw_block[i] = table[static_cast<std::uint8_t>(field[i])];
  const std::uint32_t expected = codec_.line_number;
  check_line_number(codec_);
  const std::uint32_t found = (std::uint32_t{codec_.raw_block[0]} << 16) |
                              (std::uint32_t{codec_.raw_block[2]} << 8) | codec_.raw_block[1];
  if (codec_.number_mismatch == 1) {
    // A dropped or added line shifts every number after it: one report is enough, so a line
    // that follows the wrongly numbered one takes up its numbering.
    const bool follows = candidate_ && found == ((*candidate_ + 1) & kLineNumberMask);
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
  resync_ = false;
  advance_line_number(codec_);
}

bool RunDecoder::put(std::span<const std::uint8_t> bytes) {
  if (sink_failed_) return false;
  if (pending_size_ + bytes.size() > kPendingBytes) flush_output();
  if (bytes.size() >= kPendingBytes) {
    if (!sink_failed_ && !sink_(bytes)) sink_failed_ = true;
  } else if (bytes.size() == kBlock) {
    std::memcpy(pending_.data() + pending_size_, bytes.data(), kBlock);  // the usual piece, no call
    pending_size_ += kBlock;
  } else {
    std::memcpy(pending_.data() + pending_size_, bytes.data(), bytes.size());
    pending_size_ += bytes.size();
  }
  bytes_out_ += bytes.size();
  return !sink_failed_;
}

void RunDecoder::flush_output() {
  if (pending_size_ > 0 && !sink_failed_ && !sink_(std::span(pending_.data(), pending_size_)))
    sink_failed_ = true;
  pending_size_ = 0;
}

std::string packed_data_problem(UnpackResult result, bool crypt) {
  const char* what = "";
  switch (result) {
    case UnpackResult::ok: break;
    case UnpackResult::no_clear_code: what = "does not begin with a clear code"; break;
    case UnpackResult::undefined_code: what = "holds a code that is not yet defined"; break;
    case UnpackResult::truncated: what = "ends before its end code"; break;
    case UnpackResult::data_after_end: what = "goes on after its end code"; break;
  }
  return std::string(crypt ? "wrong password or damaged data" : "damaged data") + " (the packed stream " +
         what + ")";
}

void RunDecoder::report_unpack(UnpackResult result, const std::string& file, std::uint64_t line_number) {
  if (result == UnpackResult::ok) return;
  problems_.add(file, line_number, packed_data_problem(result, settings_.crypt));
  unpack_failed_ = true;
}

void RunDecoder::unpack(std::span<const std::uint8_t> bytes, const std::string& file,
                        std::uint64_t line_number, bool last) {
  if (unpack_failed_ || unpack_ended_) return;
  const UnpackResult result = unpacker_.feed(bytes, [this](std::span<const std::uint8_t> out) { put(out); });
  // A raw numbered volume has no size to trim its last block with; the end code marks where the
  // packed stream stops, and the rest of that block is the encoder's leftovers.
  if (result == UnpackResult::data_after_end && settings_.raw && settings_.numbered && last) {
    unpack_ended_ = true;
    return;
  }
  report_unpack(result, file, line_number);
}

bool RunDecoder::takes_plain_lines(std::size_t width) const {
  return plain_ && settings_.decode && !unpack_failed_ && !sink_failed_ && width == kLineChars;
}

void RunDecoder::plain_line(const std::uint8_t* text) {
  if (pending_size_ + kBlock > kPendingBytes) flush_output();
  decode_whole_line(text, pending_.data() + pending_size_);
  pending_size_ += kBlock;
  decoded_ += kBlock;
  bytes_out_ += kBlock;
}

void RunDecoder::line(std::string_view text, const std::string& file, std::uint64_t line_number, bool last) {
  if (settings_.numbered) check_number(text.substr(kLineChars, 4), file, line_number);
  if (!settings_.decode || unpack_failed_ || sink_failed_) return;
  // The usual line of a plain run: its bytes are the file's, decoded where they are to be held.
  if (plain_ && text.size() == kLineChars) {
    plain_line(reinterpret_cast<const std::uint8_t*>(text.data()));
    return;
  }
  const std::string_view data = settings_.numbered ? text.substr(0, kLineChars) : text;
  // Maps the safe characters back and decodes them in one pass (from_safe_char, then
  // decode_block with data.size() / 4 groups and a data.size() % 4 tail).
  decode_safe_line(codec_, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  std::uint64_t count = codec_.block_count;
  // The numbered last line always holds 48 bytes; the size says how many belong to the file.
  if (settings_.size) count = std::min(count, *settings_.size - std::min(*settings_.size, decoded_));
  decoded_ += count;
  const std::span<const std::uint8_t> bytes(codec_.raw_block.data(), static_cast<std::size_t>(count));
  if (settings_.pack) {
    unpack(bytes, file, line_number, last);
  } else {
    put(bytes);
  }
}

std::size_t RunDecoder::lines(const LineBatch& batch, const std::string& file, bool last) {
  if (takes_plain_lines(batch.width)) return plain_lines(batch);
  for (std::size_t k = 0; k < batch.count; ++k) {
    const Line each = batch.line(k);
    line(each.text, file, each.number, last && k + 1 == batch.count);
    if (sink_failed_) return k + 1;
  }
  return batch.count;
}

std::size_t RunDecoder::plain_lines(const LineBatch& batch) {
  if (in_place_) return plain_lines_in_place(batch);
  std::size_t done = 0;
  while (done < batch.count) {
    if (pending_size_ + kBlock > kPendingBytes) {
      flush_output();
      if (sink_failed_) {
        // As `line` does: the line that found the sink failed is still taken, and the last.
        plain_line(batch.text + done * batch.stride);
        return done + 1;
      }
    }
    const std::size_t count = std::min((kPendingBytes - pending_size_) / kBlock, batch.count - done);
    decode_whole_lines(batch.text + done * batch.stride, batch.stride, count,
                       pending_.data() + pending_size_);
    pending_size_ += count * kBlock;
    decoded_ += count * kBlock;
    bytes_out_ += count * kBlock;
    done += count;
  }
  return batch.count;
}

// What is held goes first, so that the bytes keep their order; a line that the room cannot hold
// whole goes the usual way, through what is held.
std::size_t RunDecoder::plain_lines_in_place(const LineBatch& batch) {
  flush_output();
  std::size_t done = 0;
  while (done < batch.count && !sink_failed_) {
    const std::span<std::uint8_t> room = in_place_->room();
    const std::size_t count = std::min(room.size() / kBlock, batch.count - done);
    if (count == 0) {
      plain_line(batch.text + done * batch.stride);
      flush_output();
      ++done;
      continue;
    }
    decode_whole_lines(batch.text + done * batch.stride, batch.stride, count, room.data());
    decoded_ += count * kBlock;
    bytes_out_ += count * kBlock;
    done += count;
    if (!in_place_->commit(count * kBlock)) sink_failed_ = true;
  }
  return done;
}

void RunDecoder::skip_line() {
  if (settings_.numbered) advance_line_number(codec_);
}

void RunDecoder::finish(const std::string& file, std::uint64_t line_number) {
  flush_output();
  if (!settings_.decode || !settings_.pack || unpack_failed_ || unpack_ended_ || sink_failed_) return;
  report_unpack(unpacker_.finish(), file, line_number);
}

}  // namespace quil::unquil
