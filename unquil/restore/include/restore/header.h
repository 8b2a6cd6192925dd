// The header line that opens a volume, and the trailer line that closes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quil::unquil {

// What every volume of one run shares: the source name and the flags of the header line.
struct RunIdentity {
  std::string source_name;
  bool split = false;     // S
  bool crypt = false;     // P
  bool pack = false;      // L
  bool numbered = false;  // N
  // With N: the byte count the lines carry (the packed file's length with L).
  std::uint32_t size = 0;

  bool operator==(const RunIdentity&) const = default;
  // The header's fields after "letsgo:" without the volume number, e.g. "REPORT.DOC:S:N:1000".
  std::string describe() const;
};

struct HeaderLine {
  RunIdentity identity;
  int number = 0;  // 0 to 999
};

// letsgo:NAME:000[:S][:P][:L][:N:size], flags in that order. NAME may itself hold ':' (a drive
// prefix such as A:README.TXT), so the fields are read from the end.
std::optional<HeaderLine> parse_header(std::string_view line);
// ":stopnow:000": the volume number, or nothing when the line is no well-formed trailer.
std::optional<int> parse_trailer(std::string_view line);

// A volume number as messages show it: three digits with leading zeros.
std::string number_text(int number);

}  // namespace quil::unquil
