#include "restore/damage_map.h"

#include "restore/file_names.h"

namespace quil::unquil {

void DamageMap::add(std::uint64_t first, std::uint64_t count, const std::string& cause) {
  if (cut_ || count == 0) return;
  lost_ += count;
  if (!ranges_.empty()) {
    DamageRange& previous = ranges_.back();
    if (previous.last && *previous.last + 1 == first && previous.cause == cause) {
      previous.last = first + count - 1;
      return;
    }
  }
  ranges_.push_back(DamageRange{first, first + count - 1, cause});
}

void DamageMap::cut(std::uint64_t first, const std::string& cause) {
  if (cut_) return;
  cut_ = true;
  ranges_.push_back(DamageRange{first, std::nullopt, cause});
}

std::string damage_line(const DamageRange& range) {
  return "bytes " + std::to_string(range.first) + "-" +
         (range.last ? std::to_string(*range.last) : std::string("end")) + " (" + shown(range.cause) + ")";
}

std::string damage_map_text(std::span<const DamageRange> ranges) {
  std::string text;
  for (const DamageRange& range : ranges) text += damage_line(range) + "\n";
  return text;
}

}  // namespace quil::unquil
