/*
 * Turns one problem into a line of text and gathers problems in a list that stores the first
 * kMaxKept and counts the rest.
 */
#include "restore/problem.h"

#include <utility>

namespace quil::unquil {

std::string format_problem(const Problem& problem) {
  std::string text = problem.file;
  if (problem.line > 0) text += " line " + std::to_string(problem.line);
  return text + ": " + problem.what;
}

void ProblemList::add(std::string file, std::uint64_t line, std::string what) {
  ++total;
  if (kept.size() < kMaxKept) kept.push_back(Problem{std::move(file), line, std::move(what)});
}

void ProblemList::append(const ProblemList& other) {
  for (const Problem& p : other.kept) {
    if (kept.size() < kMaxKept) kept.push_back(p);
  }
  // Adds other.total, not other.kept.size(), so problems that list no longer stores still count.
  total += other.total;
}

}  // namespace quil::unquil
