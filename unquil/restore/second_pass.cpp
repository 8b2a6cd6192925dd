#include "second_pass.h"

#include <algorithm>

#include "restore/body_line.h"

namespace quil::unquil {

// The lines of one volume as the second pass takes them: its header first (none when raw), then
// its body lines up to the count the first pass found.
struct SecondPass::VolumeLines {
  SecondPass& pass;
  const std::string& name;
  std::uint32_t remaining;
  bool header;
  bool last_volume;
  bool changed = false;

  bool on_line(const Line& whole_line) {
    const Line line = without_prefix(whole_line);
    if (line.length == 0) return true;
    if (header) {
      header = false;
      return true;
    }
    if (pass.salvage_) {
      --remaining;
      pass.salvage_->line(line, name, last_volume && remaining == 0);
      return remaining > 0 && !pass.salvage_->sink_failed();
    }
    if (!fits_body_width(line, pass.width_)) return passed_over();
    --remaining;
    pass.decoder_->line(line.text, name, line.number, last_volume && remaining == 0);
    decoded_up_to(line.number);
    return remaining > 0 && !pass.decoder_->sink_failed();
  }
  // Batches of whole lines come after the header; the decoder takes them all at once, up to the
  // volume's last line.
  BatchTaken on_batch(const LineBatch& batch) {
    if (header) return LineSplitter::each_line(batch, [this](const Line& line) { return on_line(line); });
    LineBatch part = batch;
    part.count = std::min<std::size_t>(batch.count, remaining);
    if (pass.salvage_) {
      remaining -= static_cast<std::uint32_t>(
          pass.salvage_->lines(part, name, last_volume && part.count == remaining));
      return BatchTaken{part.count, remaining > 0 && !pass.salvage_->sink_failed()};
    }
    const std::size_t taken = pass.decoder_->lines(part, name, last_volume && part.count == remaining);
    remaining -= static_cast<std::uint32_t>(taken);
    decoded_up_to(part.number + taken - 1);
    return BatchTaken{taken, remaining > 0 && !pass.decoder_->sink_failed()};
  }
  // A line the first pass reported: it keeps its place in the numbering. After a clean first
  // pass there is no such line, unless the file has changed since.
  bool passed_over() {
    if (!pass.damaged_) {
      changed = true;
      return false;
    }
    pass.decoder_->skip_line();
    --remaining;
    return remaining > 0;
  }
  void decoded_up_to(std::uint64_t line_number) {
    pass.last_file_ = &name;
    pass.last_line_ = line_number;
  }
};

SecondPass::SecondPass(const std::vector<ScannedVolume>& volumes, const RunCheck& check,
                       std::span<const std::string> names, bool raw, bool damaged, RunDecoder& decoder,
                       ProblemList& problems, const Reader& reader)
    : volumes_(volumes),
      check_(check),
      names_(names),
      raw_(raw),
      damaged_(damaged),
      width_(body_width(check.identity)),
      decoder_(&decoder),
      problems_(problems),
      reader_(reader) {}

SecondPass::SecondPass(const std::vector<ScannedVolume>& volumes, const RunCheck& check,
                       std::span<const std::string> names, bool raw, Salvage& salvage, ProblemList& problems,
                       const Reader& reader)
    : volumes_(volumes),
      check_(check),
      names_(names),
      raw_(raw),
      damaged_(true),
      width_(body_width(check.identity)),
      salvage_(&salvage),
      problems_(problems),
      reader_(reader) {}

bool SecondPass::run() {
  piece_ = std::make_unique<Piece>();
  int previous = -1;
  for (std::size_t k = 0; k < check_.order.size(); ++k) {
    const ScannedVolume& volume = volumes_[check_.order[k]];
    const bool last = k + 1 == check_.order.size();
    if (salvage_) {
      salvage_->begin_volume(volume, names_[static_cast<std::size_t>(volume.file)], last);
    } else {
      decoder_->begin_volume(volume.number != previous + 1);
    }
    previous = volume.number;
    // Until a line is decoded, a problem found at the end of the run is its last volume's.
    if (last_line_ == 0) last_file_ = &names_[static_cast<std::size_t>(volume.file)];
    if (volume.line_count == 0) continue;
    decode_volume(volume, last);
    if (sink_failed()) break;
  }
  if (salvage_) {
    salvage_->finish();
  } else {
    static const std::string kNoFile;
    decoder_->finish(last_file_ ? *last_file_ : kNoFile, last_line_);
  }
  return !sink_failed();
}

void SecondPass::decode_volume(const ScannedVolume& volume, bool last_volume) {
  const std::string& name = names_[static_cast<std::size_t>(volume.file)];
  VolumeLines lines{*this, name, volume.line_count, !raw_, last_volume};
  LineSplitter splitter(volume.start_offset, raw_ ? 1 : volume.header_line);
  splitter.expect_width(width_);
  if (!feed_volume(volume, splitter, lines)) {
    problems_.add(name, 0, "cannot be opened again");
    piece_input_ = -1;
    return;
  }
  if (!splitter.stopped() && !lines.changed)
    splitter.finish([&lines](const Line& line) { return lines.on_line(line); });
  if (sink_failed()) return;
  // Fewer lines than the first pass counted, or other ones.
  if (lines.changed || lines.remaining > 0) problems_.add(name, 0, "changed while it was being read");
}

// The volume's bytes from its start, the piece held first, until its lines are all taken or the
// input ends. False when the input cannot be opened.
bool SecondPass::feed_volume(const ScannedVolume& volume, LineSplitter& splitter, VolumeLines& lines) {
  auto on_line = [&lines](const Line& line) { return lines.on_line(line); };
  auto on_batch = [&lines](const LineBatch& batch) { return lines.on_batch(batch); };
  std::span<const std::uint8_t> bytes = held_from(volume.file, volume.start_offset);
  while (!lines.changed && !splitter.stopped()) {
    if (bytes.empty()) {
      const ReadResult read = read_next_piece(volume.file);
      if (read.failure == ReadFailure::cannot_open) return false;
      if (read.failure == ReadFailure::cannot_read) lines.changed = true;
      if (read.failure != ReadFailure::none || read.count == 0) return true;
      bytes = std::span<const std::uint8_t>(piece_->bytes, static_cast<std::size_t>(piece_length_));
    }
    splitter.feed(bytes, on_line, on_batch);
    bytes = {};
  }
  return true;
}

std::span<const std::uint8_t> SecondPass::held_from(int input, std::uint64_t offset) {
  if (input == piece_input_ && piece_length_ > 0 && offset >= piece_offset_ &&
      offset < piece_offset_ + piece_length_) {
    return std::span<const std::uint8_t>(piece_->bytes + (offset - piece_offset_),
                                         static_cast<std::size_t>(piece_offset_ + piece_length_ - offset));
  }
  piece_input_ = input;
  piece_offset_ = offset;
  piece_length_ = 0;
  return {};
}

ReadResult SecondPass::read_next_piece(int input) {
  piece_offset_ += piece_length_;
  piece_length_ = 0;
  const ReadResult read = reader_(static_cast<std::size_t>(input), piece_offset_,
                                  std::span<std::uint8_t>(piece_->bytes, kPieceSize));
  if (read.failure == ReadFailure::none) piece_length_ = std::min<std::uint64_t>(read.count, kPieceSize);
  return read;
}

}  // namespace quil::unquil
