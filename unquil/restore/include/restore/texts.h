// The texts that unquil prints about runs and their problems, as the tool and a browser page
// both show them. Every text ends its lines with LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "restore/damage_map.h"
#include "restore/header.h"
#include "restore/problem.h"
#include "restore/status.h"

namespace quil::unquil {

// How one run ended: its status, and what the summary of several runs says of it.
struct RunOutcome {
  Status status = Status::restored;
  std::string what;
};

// A run as messages name it: its header's fields without the volume number, made safe to show.
std::string run_label(const RunIdentity& identity);

// "Volume 001: REPORT.001 line 1", without a line end; a raw volume has no header line (0).
std::string volume_listing_line(int number, const std::string& file, std::uint64_t header_line);
// After the listing, when the run may go on beyond its last volume found.
inline constexpr char kLastMayBeMissingText[] =
    "Note: the last volume found is full, so a missing volume after it could not be told.\n";

// Every problem kept, one a line, and how many more there are.
std::string problem_lines(const ProblemList& problems);
// "\n3 problems found; nothing written.\n"; `streamed`: standard output has had some of the
// bytes already.
std::string problems_found_text(std::uint64_t total, bool streamed);
// What the summary says of a run with problems: "1 problem found", "3 problems found".
std::string problems_found_what(std::uint64_t total);

// After the problems of a run kept with its damage: that it was written (`test`: that it would
// be), the damage map's lines and what they come to.
std::string kept_text(std::uint64_t total, std::span<const DamageRange> damage, bool test);
// What the summary says of it: "2 problems found, 960 bytes lost".
std::string kept_what(std::uint64_t total, std::span<const DamageRange> damage, bool test);

// ---- several runs -----------------------------------------------------------------------------

// "2 runs found.\n"
std::string runs_found_text(std::size_t count);
// "\nRun 1 of 2: REPORT.DOC:S\n"
std::string run_heading_text(std::size_t index, std::size_t count, const RunIdentity& identity);
// The problems outside every run, under a heading of their own; nothing when there are none.
std::string outside_every_run_text(const ProblemList& stray);
// "\nSummary:\n" and a line for each run that ended, then one for the problems outside every run.
std::string summary_text(std::span<const RunIdentity> runs, std::span<const RunOutcome> outcomes,
                         const ProblemList& stray);
// The status of several runs: that of the first that failed, then written with damage when a
// run was, damage for problems outside every run, else restored.
Status overall_status(std::span<const RunOutcome> outcomes, const ProblemList& stray);

}  // namespace quil::unquil
