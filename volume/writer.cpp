// The volume writer: header, body and trailer lines of every volume, and the run's decisions
// about them.
#include "volume/writer.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "codec/alphabet.h"
#include "codec/encoder.h"
#include "volume/format.h"
#include "volume/names.h"

namespace quil {
namespace {

constexpr char kTargetFileText[] = "\nTarget file: ";

// One volume's sink: a failed write sticks, so that nothing more is written after it and it is
// reported once, at the end of the volume.
class VolumeFile {
 public:
  explicit VolumeFile(ByteSink& sink) : sink_(sink) {}

  bool write(const void* data, std::size_t size) {
    return ok_ = ok_ && sink_.write(std::span(static_cast<const std::uint8_t*>(data), size));
  }
  // The sink's own buffer to write into, empty when it has none (or after a failure).
  std::span<std::uint8_t> room() { return ok_ ? sink_.room() : std::span<std::uint8_t>(); }
  bool commit(std::size_t count) { return ok_ = sink_.commit(count); }
  void expect(std::uint64_t size) { sink_.expect(size); }
  bool ok() const { return ok_; }

 private:
  ByteSink& sink_;
  bool ok_ = true;
};

// Appends a text at `at`; gives the position after it.
char* append(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

void write_header(VolumeFile& file, const VolumeNames& names, const CodecState& codec,
                  const SwitchSet& switches, const VolumePlan& plan) {
  // 7 + 12 + 4 + 2 + 2 + 2 + 3 + 10 + 2 characters at most.
  char line[64];
  char* end = append(line, kHeaderMarker);
  end = append(end, names.source_name);
  end = append(end, names.volume_marker);
  if (plan.split) end = append(end, kSplitFlag);
  if (codec.crypt_on == 1) end = append(end, kCryptFlag);
  if (switches.pack_on == 1) end = append(end, kPackFlag);
  if (codec.numbering_on == 1) {
    end = append(end, kSizeFlag);
    end = append(end, plan.size_text.data());
  }
  end = append(end, kLineEnd);
  file.write(line, static_cast<std::size_t>(end - line));
}

void write_trailer(VolumeFile& file, const VolumeNames& names) {
  char line[16];
  char* end = append(append(append(line, kTrailerMarker), names.volume_marker), kLineEnd);
  file.write(line, static_cast<std::size_t>(end - line));
}

enum class BodyResult { written, read_failed, write_failed };

// One body line from `bytes` input bytes (1 to 48) read into raw_block.
BodyResult write_body_line(VolumeFile& file, CodecState& codec, ByteSource& input, unsigned bytes) {
  const std::ptrdiff_t got = input.read(std::span(codec.raw_block.data(), bytes));
  if (got != static_cast<std::ptrdiff_t>(bytes)) return BodyResult::read_failed;
  unsigned width;
  if (bytes == kBlockBytes) {
    codec.block_count = 100;
    encode_block(codec);
    width = codec.numbering_on == 1 ? kNumberedLineChars : kLineChars;
  } else {
    // A numbered short line is a whole block: the bytes after the new ones are what the block
    // before left in raw_block; the header's size field says how many of them count.
    codec.block_count = static_cast<std::uint16_t>(codec.numbering_on == 1 ? kBlockBytes : bytes);
    encode_block(codec);
    width = codec.numbering_on == 1 ? kNumberedLineChars : codec.block_count;
  }
  to_safe_alphabet(codec.text_line.data(), static_cast<std::uint16_t>(width));
  std::uint8_t line[kNumberedLineChars + 2];
  std::memcpy(line, codec.text_line.data(), width);
  std::memcpy(line + width, kLineEnd.data(), kLineEnd.size());
  return file.write(line, width + 2) ? BodyResult::written : BodyResult::write_failed;
}

// Full lines go through the codec's whole-block path many at a time, with the same bytes and the
// same codec record as line by line. They are read where the source's buffer holds them and
// written straight into the sink's buffer where the two have buffers of their own; a line across
// the end of either buffer, and sources and sinks without, go through the batch buffers here.
constexpr std::size_t kBatchBlocks = 1024;
alignas(64) std::uint8_t batch_input[kBatchBlocks * kBlockBytes];
alignas(64) std::uint8_t batch_output[kBatchBlocks * (kNumberedLineChars + 2)];

BodyResult write_full_lines(VolumeFile& file, CodecState& codec, ByteSource& input, std::uint32_t lines) {
  static constexpr std::uint8_t kLineEndBytes[] = {'\r', '\n'};
  const std::size_t stride =
      (codec.numbering_on == 1 ? kNumberedLineChars : kLineChars) + sizeof kLineEndBytes;
  while (lines > 0) {
    std::size_t blocks = std::min<std::size_t>(lines, kBatchBlocks);
    std::span<const std::uint8_t> in = input.view(blocks * kBlockBytes);
    const bool in_place = in.size() >= kBlockBytes;
    if (in_place) {
      blocks = in.size() / kBlockBytes;
    } else {
      // No whole line in view: one line when the source has a buffer (the next view starts a
      // fresh one), else a batch.
      if (!in.empty()) blocks = 1;
      const std::ptrdiff_t got = input.read(std::span(batch_input, blocks * kBlockBytes));
      if (got != static_cast<std::ptrdiff_t>(blocks * kBlockBytes)) return BodyResult::read_failed;
      in = std::span(batch_input, blocks * kBlockBytes);
    }
    const std::span<std::uint8_t> room = file.room();
    const std::size_t fit = room.size() / stride;
    // Lines in place are taken as far as they fit; with less than a line of room left, one line,
    // which write then splits, filling the buffer and handing it on.
    if (in_place && fit > 0) blocks = std::min(blocks, fit);
    if (in_place && fit == 0 && !room.empty()) blocks = 1;
    const std::span<const std::uint8_t> lines_in = in.first(blocks * kBlockBytes);
    bool written;
    if (fit >= blocks) {
      encode_full_blocks(codec, lines_in, kLineEndBytes, room.data());
      written = file.commit(blocks * stride);
    } else {
      written = file.write(batch_output, encode_full_blocks(codec, lines_in, kLineEndBytes, batch_output));
    }
    if (in_place) input.take(blocks * kBlockBytes);
    if (!written) return BodyResult::write_failed;
    lines -= static_cast<std::uint32_t>(blocks);
  }
  return BodyResult::written;
}

// One volume's lines, carrying `share` bytes of the input.
BodyResult write_volume(VolumeFile& file, CodecState& codec, const SwitchSet& switches,
                        const VolumePlan& plan, const VolumeNames& names, std::uint32_t share,
                        ByteSource& input) {
  if (switches.raw_on != 1) write_header(file, names, codec, switches, plan);
  const std::uint32_t full_lines = share / kBlockBytes;
  const unsigned rest = share - full_lines * kBlockBytes;
  file.expect(std::uint64_t{full_lines} * ((codec.numbering_on == 1 ? kNumberedLineChars : kLineChars) + 2));
  BodyResult result = write_full_lines(file, codec, input, full_lines);
  if (rest != 0 && result == BodyResult::written) result = write_body_line(file, codec, input, rest);
  if (result == BodyResult::written && switches.raw_on != 1) write_trailer(file, names);
  // A header or trailer that could not be written spoils the volume as much as a body line.
  if (result == BodyResult::written && !file.ok()) result = BodyResult::write_failed;
  return result;
}

// Whether the input has ended where the plan says: a source that grew while it was read would
// have only a part of it in the volumes.
bool at_end(ByteSource& input) {
  std::uint8_t beyond;
  return input.read(std::span(&beyond, 1)) == 0;
}

}  // namespace

VolumeResult write_volumes(CodecState& codec, const SwitchSet& switches, const VolumePlan& plan,
                           ByteSource& kept_input, const char* source_path, VolumeSinks& volumes,
                           ConsoleText& console) {
  VolumeNames names = first_volume_names(source_path);
  // Decided before anything is written, so that a run that cannot be completed leaves nothing.
  if (plan.volume_count > kMaxVolumes) return {VolumeOutcome::too_many_volumes, {}};

  for (std::uint32_t volume = 0; volume < plan.volume_count; ++volume) {
    console.text(kTargetFileText);
    console.name(names.target_name);
    if (std::strstr(names.source_name, names.target_name))
      return {VolumeOutcome::same_name, names.target_name};
    ByteSink* sink = volumes.begin_volume(names.target_name);
    if (sink == nullptr) return {VolumeOutcome::cannot_create, names.target_name};

    const bool last = volume + 1 == plan.volume_count;
    VolumeFile file(*sink);
    const BodyResult body = write_volume(file, codec, switches, plan, names,
                                         last ? plan.last_volume_bytes : plan.volume_bytes, kept_input);
    if (body != BodyResult::written) {
      volumes.drop_volume();
      if (body == BodyResult::read_failed) return {VolumeOutcome::cannot_read, {}};
      return {VolumeOutcome::cannot_write, names.target_name};
    }
    if (const VolumeOutcome kept = volumes.keep_volume(); kept != VolumeOutcome::written) {
      return {kept, names.target_name};
    }
    // The number advances only between volumes, so a split into exactly 1000 volumes succeeds.
    if (plan.split && !last) {
      if (!next_volume_number(names.volume_number())) return {VolumeOutcome::too_many_volumes, {}};
      std::memcpy(names.target_digits(), names.volume_number(), 3);
    }
  }

  if (!at_end(kept_input)) return {VolumeOutcome::cannot_read, {}};
  if (const std::optional<std::string> unplaced = volumes.place_volumes()) {
    return {VolumeOutcome::cannot_create, *unplaced};
  }
  return {VolumeOutcome::written, {}};
}

}  // namespace quil
