// A problem found in the volumes, named with its file and line, and the bounded list of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quil::unquil {

struct Problem {
  std::string file;
  std::uint64_t line = 0;  // 0: the problem belongs to the file (or a missing file) as a whole
  std::string what;
};

// "REPORT.001 line 17: line number 1040, expected 1039" or "REPORT.002: missing (...)".
std::string format_problem(const Problem& problem);

// Damage can repeat on every line of a large file, so only the first problems are kept in full
// and the rest are counted.
struct ProblemList {
  static constexpr std::size_t kMaxKept = 200;
  std::vector<Problem> kept;
  std::uint64_t total = 0;

  void add(std::string file, std::uint64_t line, std::string what);
  void append(const ProblemList& other);
  bool empty() const { return total == 0; }
};

}  // namespace quil::unquil
