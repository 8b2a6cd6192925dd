// What a restore that keeps a damaged run (/K) could not give back: ranges of the restored file's
// bytes, counted from 0, each with the damage that cost it. The tool prints the map and writes it
// beside the file as NAME.damage; a browser page shows the same lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quil::unquil {

struct DamageRange {
  std::uint64_t first = 0;
  // The range's last byte. Nothing: from `first` on nothing could be restored, not even how long
  // the rest is, so the file written ends before `first`.
  std::optional<std::uint64_t> last;
  // Where and what: "REPORT.001 line 17: character outside the alphabet", "REPORT.002: missing".
  std::string cause;

  bool operator==(const DamageRange&) const = default;
};

class DamageMap {
 public:
  // `count` bytes from `first` on lost for `cause`. A range that begins where the last one ends,
  // for the same cause, joins it.
  void add(std::uint64_t first, std::uint64_t count, const std::string& cause);
  // Nothing from `first` on; what comes later is not recorded.
  void cut(std::uint64_t first, const std::string& cause);

  const std::vector<DamageRange>& ranges() const { return ranges_; }
  bool is_cut() const { return cut_; }
  // The bytes of the ranges that have an end.
  std::uint64_t lost_bytes() const { return lost_; }

 private:
  std::vector<DamageRange> ranges_;
  std::uint64_t lost_ = 0;
  bool cut_ = false;
};

// "bytes 4800-5279 (REPORT.001 line 17: character outside the alphabet)", or for a range without
// an end "bytes 9600-end (REPORT.002: missing)"; without a line end, control bytes shown as '?'.
std::string damage_line(const DamageRange& range);
// Every range a line, each ended by LF: the text of NAME.damage.
std::string damage_map_text(std::span<const DamageRange> ranges);

}  // namespace quil::unquil
