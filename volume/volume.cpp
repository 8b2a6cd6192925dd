#include "volume/volume.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quil {
namespace {


constexpr char kTargetFileText[] = "\nTarget file: ";
constexpr char kSameNameText[] = "\n\nFatal error: source and target must NOT be the same!\n";
constexpr char kCannotCreateText[] = "\n\nUnable to create target file: ";
constexpr char kCannotWriteText[] = "\n\nUnable to write target file: ";
constexpr char kCannotReadText[] = "\n\nUnable to read source file: ";
constexpr char kVolumeLimitText[] = "\n\nFatal error: max volume number exceeded!";
constexpr char kDoneText[] = "\n\nDone!\n";

constexpr int kVolumeLimitStatus = 111;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The names and the marker of the volume being written; they move on together.
struct VolumeNames {
  char source_name[13] = {};
  char target_name[13] = {};
  char volume_marker[5] = ":000";
  char* volume_number() { return volume_marker + 1; }
  char* target_digits() { return std::strchr(target_name, '.') + 1; }
};

void make_names(VolumeNames& names, const char* source_path) {
  strip_directory(names.source_name, source_path);
  std::size_t base = std::strcspn(names.source_name, ".");
  if (base > 8) base = 8;
  std::memcpy(names.target_name, names.source_name, base);
  std::memcpy(names.target_name + base, ".000", 5);
}

// One volume being written: a failed write sticks, so that it is reported once at the end.
class VolumeFile {
 public:
  explicit VolumeFile(platform::Handle handle) : handle_(handle) {}

  bool write(const void* data, std::size_t size) {
    return ok_ = ok_ && platform::write_file(handle_, data, size);
  }
  bool flush() { return ok_ = ok_ && platform::flush_file(handle_); }

 private:
  platform::Handle handle_;
  bool ok_ = true;
};

// The volumes of a run that are complete but not yet under their names, and the lock that keeps
// another run from writing volumes of the same names meanwhile. What is still here when it goes
// (the run failed) is removed, and older volumes stay as they were.
class PendingVolumes {
 public:
  PendingVolumes() = default;
  PendingVolumes(const PendingVolumes&) = delete;
  PendingVolumes& operator=(const PendingVolumes&) = delete;
  ~PendingVolumes() {
    for (const platform::Placement& volume : volumes_) platform::remove_registered_file(volume.cleanup);
    platform::release_lock(lock_);
  }

  // One lock for every volume of a base name: two runs that would write the same names never
  // interleave, and runs with different names go ahead side by side.
  bool lock(const char* target_name) {
    std::string name = kOwnFilePrefix;
    name.append(target_name, std::strcspn(target_name, "."));
    name += ".lock";
    lock_ = platform::take_lock(name.c_str());
    return lock_ != platform::kNoLock;
  }
  void add(platform::Placement volume) { volumes_.push_back(std::move(volume)); }
  // All volumes under their names, or (the index of the one that could not be placed) none.
  std::ptrdiff_t place() {
    const std::ptrdiff_t failed = platform::place_files(volumes_);
    if (failed < 0) volumes_.clear();
    return failed;
  }
  const std::string& name(std::ptrdiff_t index) const {
    return volumes_[static_cast<std::size_t>(index)].name;
  }

 private:
  std::vector<platform::Placement> volumes_;
  platform::Lock lock_ = platform::kNoLock;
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

enum class BodyResult { written, read_failed, write_failed };

// One body line from `bytes` input bytes (1 to 48) read into raw_block.
BodyResult write_body_line(VolumeFile& file, CodecState& codec, platform::Handle input,
                           unsigned bytes) {
  std::ptrdiff_t got = platform::read_file(input, codec.raw_block.data(), bytes);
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

// Full lines go through the codec's whole-block path a batch at a time: one read and one write
// per batch instead of per line, with the same bytes and the same codec record as line by line.
constexpr std::size_t kBatchBlocks = 1024;
alignas(64) std::uint8_t batch_input[kBatchBlocks * kBlockBytes];
alignas(64) std::uint8_t batch_output[kBatchBlocks * (kNumberedLineChars + 2)];

BodyResult write_full_lines(VolumeFile& file, CodecState& codec, platform::Handle input,
                            std::uint32_t lines) {
  static constexpr std::uint8_t kLineEndBytes[] = {'\r', '\n'};
  while (lines > 0) {
    const std::size_t blocks = std::min<std::size_t>(lines, kBatchBlocks);
    const std::size_t bytes = blocks * kBlockBytes;
    std::ptrdiff_t got = platform::read_file(input, batch_input, bytes);
    if (got != static_cast<std::ptrdiff_t>(bytes)) return BodyResult::read_failed;
    const std::size_t written =
        encode_full_blocks(codec, std::span(batch_input, bytes), kLineEndBytes, batch_output);
    if (!file.write(batch_output, written)) return BodyResult::write_failed;
    lines -= static_cast<std::uint32_t>(blocks);
  }
  return BodyResult::written;
}

}  // namespace

std::int32_t split_lines(const char* split_text) {
  std::size_t digits = 0;
  std::uint64_t lines = 0;
  for (; split_text[digits] >= '0' && split_text[digits] <= '9'; ++digits) {
    if (digits == 10) return 0;
    lines = lines * 10 + static_cast<std::uint64_t>(split_text[digits] - '0');
  }
  const char* rest = split_text + digits;
  const bool kilobytes = *rest == 'K' || *rest == 'k';
  if (digits == 0 || rest[kilobytes ? 1 : 0] != '\0') return 0;
  if (kilobytes) lines *= 16;  // 1 KiB is 16 lines of 64 characters
  if (lines > static_cast<std::uint64_t>(kMaxLinesPerVolume)) return 0;
  return static_cast<std::int32_t>(lines);
}

VolumePlan plan_volumes(std::uint32_t input_length, bool split_on, const char* split_text,
                        bool numbering_on) {
  VolumePlan plan;
  plan.input_length = input_length;
  if (numbering_on) {
    std::string digits = std::to_string(input_length);
    std::memcpy(plan.size_text.data(), digits.c_str(), digits.size() + 1);
  }
  plan.volume_bytes = plan.last_volume_bytes = input_length;
  plan.volume_count = 1;
  if (!split_on) return plan;

  plan.lines_per_volume = split_lines(split_text);
  const std::uint32_t volume_bytes = static_cast<std::uint32_t>(plan.lines_per_volume) * kBlockBytes;
  // The front end refuses texts that give no line count, so this is never 0.
  if (volume_bytes != 0 && volume_bytes < input_length) {
    plan.split = true;
    plan.volume_bytes = volume_bytes;
    plan.volume_count = input_length / volume_bytes;
    const std::uint32_t rest = input_length - plan.volume_count * volume_bytes;
    if (rest != 0) {
      ++plan.volume_count;
      plan.last_volume_bytes = rest;
    } else {
      plan.last_volume_bytes = volume_bytes;
    }
  }
  return plan;
}

int strip_directory(char* destination, const char* path) {
  const char* part = path;
  for (const char* p = path; *p; ++p) {
    if (is_separator(*p)) part = p + 1;
  }
  std::string name = part;
  const std::size_t dot = name.find('.');
  const std::size_t base = dot == std::string::npos ? name.size() : dot;
  // Longer names than the header's 8.3 field are cut, not refused: the base to 8 characters,
  // what follows the first "." to 3.
  if (name.size() > 12 || base > 8) {
    std::string shortened = name.substr(0, std::min<std::size_t>(base, 8));
    if (dot != std::string::npos) {
      shortened.push_back('.');
      shortened.append(name, dot + 1, 3);
    }
    name = shortened;
  }
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) c = '_';
  }
  std::memcpy(destination, name.c_str(), name.size() + 1);
  return 0;
}

int next_volume_number(char* digits) {
  for (int i = 2; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return 0;
    }
    digits[i] = '0';
  }
  digits[0] = digits[1] = digits[2] = '9';
  platform::console_write(kVolumeLimitText);
  platform::exit_process(kVolumeLimitStatus);
}

namespace {

enum class VolumeResult { written, cannot_create, write_failed, read_failed };

// One volume, written into a file that no name refers to and, once complete, kept under a name
// of the run's own, which `volume` receives with its clean-up registration.
VolumeResult write_volume(CodecState& codec, const SwitchSet& switches, const VolumePlan& plan,
                          const VolumeNames& names, std::uint32_t share, platform::Handle input,
                          platform::Placement& volume) {
  const platform::Handle handle = platform::create_unnamed_file("", kOwnFilePrefix);
  if (handle == platform::kInvalidHandle) return VolumeResult::cannot_create;
  VolumeFile file(handle);
  if (switches.raw_on != 1) write_header(file, names, codec, switches, plan);

  const std::uint32_t full_lines = share / kBlockBytes;
  const unsigned rest = share - full_lines * kBlockBytes;
  BodyResult result = write_full_lines(file, codec, input, full_lines);
  if (rest != 0 && result == BodyResult::written) result = write_body_line(file, codec, input, rest);
  if (result == BodyResult::written && switches.raw_on != 1) {
    char line[16];
    char* end = append(append(append(line, kTrailerMarker), names.volume_marker), kLineEnd);
    file.write(line, static_cast<std::size_t>(end - line));
  }
  if (result == BodyResult::written && !file.flush()) result = BodyResult::write_failed;
  if (result != BodyResult::written) {
    platform::close_file(handle);  // unnamed, so it is gone
    return result == BodyResult::read_failed ? VolumeResult::read_failed : VolumeResult::write_failed;
  }

  const std::string prefix = kOwnFilePrefix + std::string(names.target_name) + "-";
  volume.temporary = platform::name_file_uniquely(handle, prefix.c_str(), &volume.cleanup);
  if (volume.temporary.empty()) {
    platform::close_file(handle);
    return VolumeResult::cannot_create;
  }
  volume.name = names.target_name;
  if (!platform::close_file(handle)) {
    platform::remove_registered_file(volume.cleanup);
    return VolumeResult::write_failed;
  }
  return VolumeResult::written;
}

}  // namespace

std::int16_t write_volumes(CodecState& codec, const SwitchSet& switches, const VolumePlan& plan,
                           platform::Handle kept_input, const char* source_path) {
  VolumeNames names;
  make_names(names, source_path);

  // Decided before anything is written, so that a run that cannot be completed leaves nothing.
  if (plan.volume_count > kMaxVolumes) {
    platform::close_file(kept_input);
    platform::console_write(kVolumeLimitText);
    return kVolumeLimitStatus;
  }

  PendingVolumes pending;
  for (std::uint32_t volume = 0; volume < plan.volume_count; ++volume) {
    platform::console_write(kTargetFileText);
    platform::console_write(names.target_name);
    if (std::strstr(names.source_name, names.target_name)) {
      platform::close_file(kept_input);
      platform::console_write(kSameNameText);
      return -3;
    }
    const bool last = volume + 1 == plan.volume_count;
    VolumeResult result = VolumeResult::cannot_create;
    platform::Placement placement;
    // A directory under the name could not be replaced at the end: the run stops here instead.
    if ((volume != 0 || pending.lock(names.target_name)) &&
        !platform::entry_is_directory(names.target_name)) {
      const std::uint32_t share = last ? plan.last_volume_bytes : plan.volume_bytes;
      result = write_volume(codec, switches, plan, names, share, kept_input, placement);
    }
    if (result != VolumeResult::written) {
      platform::close_file(kept_input);
      if (result == VolumeResult::read_failed) {
        platform::console_write(kCannotReadText);
        platform::console_write_name(source_path);
        return 2;
      }
      platform::console_write(result == VolumeResult::cannot_create ? kCannotCreateText
                                                                     : kCannotWriteText);
      platform::console_write(names.target_name);
      return 3;
    }
    pending.add(std::move(placement));
    // The number advances only between volumes, so a split into exactly 1000 volumes succeeds.
    if (plan.split && !last) {
      next_volume_number(names.volume_number());
      std::memcpy(names.target_digits(), names.volume_number(), 3);
    }
  }

  // A source that grew while it was read: the volumes would hold only a part of it.
  std::uint8_t beyond;
  const bool at_end = platform::read_file(kept_input, &beyond, 1) == 0;
  platform::close_file(kept_input);
  if (!at_end) {
    platform::console_write(kCannotReadText);
    platform::console_write_name(source_path);
    return 2;
  }

  if (const std::ptrdiff_t failed = pending.place(); failed >= 0) {
    platform::console_write(kCannotCreateText);
    platform::console_write(pending.name(failed));
    return 3;
  }
  platform::console_write(kDoneText);
  return 0;
}

}  // namespace quil
