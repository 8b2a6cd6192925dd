/*
 * Builds the messages about a restore as strings and prints nothing itself, so the caller decides
 * when each is said. Full messages bring their own line ends, while short phrases come without one
 * and fit inside other lines. Both accounts of a damaged file take their totals from the same pass
 * over the damage ranges, so their numbers agree. The outcomes of several runs are finally folded
 * into one status.
 */
#include "restore/texts.h"

#include "restore/file_names.h"

namespace quil::unquil {

std::string run_label(const RunIdentity& identity) { return shown(identity.describe()); }

std::string volume_listing_line(int number, const std::string& file, std::uint64_t header_line) {
  std::string line = "Volume " + number_text(number) + ": " + shown(file);
  // A header line of 0 stands for none, and the listing then ends with the file name.
  if (header_line > 0) line += " line " + std::to_string(header_line);
  return line;
}

std::string problem_lines(const ProblemList& problems) {
  std::string text;
  for (const Problem& p : problems.kept) text += shown(format_problem(p)) + "\n";
  // The total also counts problems that were not kept: 12 in total with 10 kept ends in "... and 2
  // more".
  if (problems.total > problems.kept.size()) {
    text += "... and " + std::to_string(problems.total - problems.kept.size()) + " more\n";
  }
  return text;
}

std::string problems_found_text(std::uint64_t total, bool streamed) {
  std::string text = "\n";
  text += std::to_string(total);
  text += total == 1 ? " problem found; " : " problems found; ";
  // Bytes already sent to standard output cannot be taken back, so "nothing written" would be
  // untrue there.
  text += streamed ? "what standard output got is not the whole file.\n" : "nothing written.\n";
  return text;
}

std::string problems_found_what(std::uint64_t total) {
  return std::to_string(total) + (total == 1 ? " problem found" : " problems found");
}

namespace {

// A kept run's map is shown up to as many lines as its problems are; NAME.damage has them all.
constexpr std::size_t kMaxRangesShown = ProblemList::kMaxKept;

struct Loss {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> cut;  // the first byte nothing could be restored from
};

Loss loss_of(std::span<const DamageRange> damage) {
  Loss loss;
  for (const DamageRange& range : damage) {
    if (range.last) {
      // Both ends belong to the range: first 10 and last 19 make 10 bytes.
      loss.bytes += *range.last - range.first + 1;
    } else {
      // A range without a last byte has no length to count, so it adds nothing to the byte total.
      loss.cut = range.first;
    }
  }
  return loss;
}

std::string bytes_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace

std::string kept_text(std::uint64_t total, std::span<const DamageRange> damage, bool test) {
  const Loss loss = loss_of(damage);
  std::string text = "\n";
  text += problems_found_what(total);
  text += test ? "; nothing written." : "; written";
  if (damage.empty()) {
    return text + (test ? " Restored as far as it survives, the file would lose no byte.\n"
                        : ", and no byte was lost.\n");
  }
  // Zero bytes are mentioned only when a closed range was counted; after a cut the file simply
  // ends.
  text += test ? " Restored as far as it survives, the file would lose these bytes (counted from 0):\n"
               : " with damage. The bytes lost, counted from 0" +
                     std::string(loss.bytes > 0 ? ", are zero bytes in the file:\n" : ":\n");
  for (std::size_t i = 0; i < damage.size() && i < kMaxRangesShown; ++i)
    text += damage_line(damage[i]) + "\n";
  // Only the list is shortened; the totals below still cover every range.
  if (damage.size() > kMaxRangesShown) {
    text += "... and " + std::to_string(damage.size() - kMaxRangesShown) + " more\n";
  }
  const std::string lost = bytes_text(loss.bytes) + (test ? " would be lost" : " lost");
  if (!loss.cut) return text + lost + ".\n";
  const std::string from = " could be restored from byte " + std::to_string(*loss.cut) + " on" +
                           (test ? ".\n" : ": the file ends there.\n");
  // Ranges 10 to 19 and 50 onwards give "10 bytes lost, and nothing could be restored from byte 50
  // on"; the second range alone starts the sentence with "Nothing".
  return text + (loss.bytes == 0 ? "Nothing" : lost + ", and nothing") + from;
}

std::string kept_what(std::uint64_t total, std::span<const DamageRange> damage, bool test) {
  const Loss loss = loss_of(damage);
  std::string what = problems_found_what(total);
  // Both are tested because a cut alone leaves the byte count at 0.
  if (loss.bytes == 0 && !loss.cut) return what + ", no byte lost";
  if (loss.bytes > 0) what += ", " + bytes_text(loss.bytes) + (test ? " would be lost" : " lost");
  if (loss.cut) what += ", nothing from byte " + std::to_string(*loss.cut) + " on";
  return what;
}

std::string runs_found_text(std::size_t count) { return std::to_string(count) + " runs found.\n"; }

std::string run_heading_text(std::size_t index, std::size_t count, const RunIdentity& identity) {
  std::string text = "\nRun ";
  text += std::to_string(index + 1) + " of " + std::to_string(count) + ": " + run_label(identity) + "\n";
  return text;
}

std::string outside_every_run_text(const ProblemList& stray) {
  // The empty string lets the caller print the result without asking first.
  if (stray.empty()) return {};
  return "\nOutside every run:\n" + problem_lines(stray);
}

std::string summary_text(std::span<const RunIdentity> runs, std::span<const RunOutcome> outcomes,
                         const ProblemList& stray) {
  std::string text = "\nSummary:\n";
  // Outcomes and identities are paired by position, so both must be in run order.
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
  bool kept = false;
  for (const RunOutcome& outcome : outcomes) {
    if (outcome.status == Status::written_with_damage) {
      kept = true;
    } else if (outcome.status != Status::restored) {
      // The first failure in run order decides, even after a run kept with damage.
      return outcome.status;
    }
  }
  if (kept) return Status::written_with_damage;
  // Problems outside the runs count only when each run was fully restored.
  return stray.empty() ? Status::restored : Status::damaged;
}

}  // namespace quil::unquil
