// The run check: whether the volumes found for one run make it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "restore/header.h"
#include "restore/problem.h"
#include "restore/scanner.h"

namespace quil::unquil {

struct RunCheck {
  bool found = false;    // any volume at all
  RunIdentity identity;  // of the run: the first volume found decides
  bool split = false;    // more than one volume
  // The run's volumes in order of their numbers, as indexes into the scanned volumes; numbers
  // that are missing have no entry.
  std::vector<std::size_t> order;
  // Numbers that must be found for the run to be whole, and one more number worth looking for
  // when the last volume found may not be the run's last (-1: none).
  std::vector<int> missing;
  int next_candidate = -1;
  std::uint32_t lines_per_volume = 0;  // 0 when not known
  // The volumes of the run whose count of body lines is wrong, by number.
  std::vector<int> miscounted;
  ProblemList problems;
};

// Looks at the volumes found so far as one run. `file_names` names the files by index;
// `missing_name(n)` gives the file name that volume n would have.
RunCheck check_run(const std::vector<ScannedVolume>& volumes, std::span<const std::string> file_names,
                   bool raw, const std::function<std::string(int)>& missing_name);

// "000 to 001 and 003".
std::string describe_numbers(const std::vector<int>& numbers);

}  // namespace quil::unquil
