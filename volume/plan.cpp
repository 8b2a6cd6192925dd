// The volume plan: volumes of whole lines, only the last one shorter.
#include "volume/plan.h"

#include <cstring>
#include <string>

#include "codec/codec_state.h"

namespace quil {

std::int32_t split_lines(const char* split_text) {
  std::size_t digits = 0;
  std::uint64_t lines = 0;
  for (; split_text[digits] >= '0' && split_text[digits] <= '9'; ++digits) {
    // Reached only on an eleventh digit, leading zeros included, so at most ten digits enter
    // `lines` and even 9,999,999,999 x 16 stays within 64 bits.
    if (digits == 10) return 0;
    lines = lines * 10 + static_cast<std::uint64_t>(split_text[digits] - '0');
  }
  const char* rest = split_text + digits;
  const bool kilobytes = *rest == 'K' || *rest == 'k';
  if (digits == 0 || rest[kilobytes ? 1 : 0] != '\0') return 0;
  if (kilobytes) lines *= 16;  // 1 KiB is 16 lines of 64 characters
  // Checked after the multiplication: "5592405K" gives 89,478,480 lines and passes, "5592406K"
  // gives 89,478,496 and returns 0.
  if (lines > static_cast<std::uint64_t>(kMaxLinesPerVolume)) return 0;
  return static_cast<std::int32_t>(lines);
}

VolumePlan plan_volumes(std::uint32_t input_length, bool split_on, const char* split_text,
                        bool numbering_on) {
  VolumePlan plan;
  plan.input_length = input_length;
  if (numbering_on) {
    std::string digits = std::to_string(input_length);
    // The copy includes the terminator; the longest value, 4294967295, fills all 11 bytes.
    std::memcpy(plan.size_text.data(), digits.c_str(), digits.size() + 1);
  }
  // These single-volume values also stand when a split was asked for but one volume holds the
  // whole input.
  plan.volume_bytes = plan.last_volume_bytes = input_length;
  plan.volume_count = 1;
  if (!split_on) return plan;

  plan.lines_per_volume = split_lines(split_text);
  const std::uint32_t volume_bytes = static_cast<std::uint32_t>(plan.lines_per_volume) * kBlockBytes;
  // The front end refuses texts that give no line count, so this is never 0.
  if (volume_bytes != 0 && volume_bytes < input_length) {
    plan.split = true;
    plan.volume_bytes = volume_bytes;
    // With "2K" a volume takes 32 x 48 = 1536 bytes: 10000 input bytes give 6 full volumes and a
    // seventh of 784.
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

}  // namespace quil
