#include "early_decode.h"

#include <algorithm>

namespace quil::unquil {

void EarlyDecode::volume_begins(const ScannedVolume& volume) {
  if (broken_ || settled_) return;
  // Volumes of two inputs at once cannot be told apart in the order they were decoded.
  if (in_volume_) {
    broken_ = true;
    return;
  }
  if (!decoder_) {
    // Only a run's first volume can start it, and only when it comes first: after a later one
    // (unquil REPORT.001, which finds REPORT.000 beside it) the run would not be read in order.
    // An enciphered run waits for its password.
    const bool seen = std::find(seen_.begin(), seen_.end(), volume.identity) != seen_.end();
    if (!seen) seen_.push_back(volume.identity);
    if (seen || volume.number != 0 || volume.identity.crypt) return;
    ByteSink* sink = open_sink_(volume.identity, static_cast<std::size_t>(volume.file));
    if (!sink) {
      broken_ = true;
      return;
    }
    identity_ = volume.identity;
    decoder_.emplace(DecodeSettings::of(identity_, false), problems_,
                     [sink](std::span<const std::uint8_t> bytes) { return sink->write(bytes); });
    decoder_->decode_in_place(sink);
  } else if (!(volume.identity == identity_)) {
    return;  // another run's, which takes no part
  }
  // Volumes out of order, or one twice: the run check sorts them out, the usual restore decodes.
  if (volume.number != static_cast<int>(volumes_.size())) {
    broken_ = true;
    return;
  }
  decoder_->begin_volume(false);
  volumes_.push_back(RunVolume{volume.number, static_cast<std::size_t>(volume.file), {}, volume.header_line});
  in_volume_ = true;
  file_ = volume.file;
  lines_ = 0;
}

void EarlyDecode::body_line(const Line& line) {
  if (!taking()) return;
  decoder_->line(line.text, file_name(), line.number, false);
  ++lines_;
  last_line_ = line.number;
  if (decoder_->sink_failed()) broken_ = true;
}

void EarlyDecode::body_lines(const LineBatch& batch) {
  if (!taking()) return;
  const std::size_t taken = decoder_->lines(batch, file_name(), false);
  lines_ += static_cast<std::uint32_t>(taken);
  last_line_ = batch.number + taken - 1;
  if (decoder_->sink_failed()) broken_ = true;
}

void EarlyDecode::volume_damaged() {
  if (taking()) broken_ = true;
}

void EarlyDecode::volume_ends(const ScannedVolume& volume) {
  if (!in_volume_ || volume.file != file_ || !(volume.identity == identity_)) return;
  in_volume_ = false;
  if (volume.line_count != lines_) broken_ = true;
}

bool EarlyDecode::restored(const RunReport& report) {
  if (settled_) return *settled_ && report.identity == identity_;
  if (!decoder_ || !(report.identity == identity_)) return false;
  const auto same = [](const RunVolume& a, const RunVolume& b) {
    return a.number == b.number && a.input == b.input && a.header_line == b.header_line;
  };
  bool whole =
      !broken_ && !in_volume_ && report.clean &&
      std::equal(volumes_.begin(), volumes_.end(), report.volumes.begin(), report.volumes.end(), same);
  if (whole) {
    decoder_->finish(volumes_.empty() ? std::string() : names_[volumes_.back().input], last_line_);
    whole = problems_.empty() && !decoder_->sink_failed();
  }
  settled_ = whole;
  return whole;
}

}  // namespace quil::unquil
