#include "restore/texts.h"

#include "restore/file_names.h"

namespace quil::unquil {

std::string run_label(const RunIdentity& identity) { return shown(identity.describe()); }

std::string volume_listing_line(int number, const std::string& file, std::uint64_t header_line) {
  std::string line = "Volume " + number_text(number) + ": " + shown(file);
  if (header_line > 0) line += " line " + std::to_string(header_line);
  return line;
}

std::string problem_lines(const ProblemList& problems) {
  std::string text;
  for (const Problem& p : problems.kept) text += shown(format_problem(p)) + "\n";
  if (problems.total > problems.kept.size()) {
    text += "... and " + std::to_string(problems.total - problems.kept.size()) + " more\n";
  }
  return text;
}

std::string problems_found_text(std::uint64_t total, bool streamed) {
  std::string text = "\n";
  text += std::to_string(total);
  text += total == 1 ? " problem found; " : " problems found; ";
  text += streamed ? "what standard output got is not the whole file.\n" : "nothing written.\n";
  return text;
}

std::string problems_found_what(std::uint64_t total) {
  return std::to_string(total) + (total == 1 ? " problem found" : " problems found");
}

std::string runs_found_text(std::size_t count) { return std::to_string(count) + " runs found.\n"; }

std::string run_heading_text(std::size_t index, std::size_t count, const RunIdentity& identity) {
  std::string text = "\nRun ";
  text += std::to_string(index + 1) + " of " + std::to_string(count) + ": " + run_label(identity) + "\n";
  return text;
}

std::string outside_every_run_text(const ProblemList& stray) {
  if (stray.empty()) return {};
  return "\nOutside every run:\n" + problem_lines(stray);
}

std::string summary_text(std::span<const RunIdentity> runs, std::span<const RunOutcome> outcomes,
                         const ProblemList& stray) {
  std::string text = "\nSummary:\n";
  for (std::size_t r = 0; r < outcomes.size() && r < runs.size(); ++r) {
    text += "  " + run_label(runs[r]) + ": " + outcomes[r].what + "\n";
  }
  if (!stray.empty()) {
    text += "  outside every run: " + std::to_string(stray.total) +
            (stray.total == 1 ? " problem\n" : " problems\n");
  }
  return text;
}

Status overall_status(std::span<const RunOutcome> outcomes, const ProblemList& stray) {
  for (const RunOutcome& outcome : outcomes) {
    if (outcome.status != Status::restored) return outcome.status;
  }
  return stray.empty() ? Status::restored : Status::damaged;
}

}  // namespace quil::unquil
