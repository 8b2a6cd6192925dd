/*
 * Judges a run from what the scan recorded of its volumes: which numbers are there, which are
 * missing, in what order to decode them and whether their line counts fit together. RunChecker's
 * steps share its members and must run in check_run's order: the numbers found give the lines per
 * volume, these with the size give the volume count, that gives the last number, and only then can
 * each count be checked. A problem is recorded and the next step still runs, so one pass reports
 * them all.
 */
#include "restore/run_check.h"

#include <array>
#include <map>
#include <optional>

#include "codec/codec.h"
#include "volume/format.h"

namespace quil::unquil {
namespace {

// The steps of check_run, in the order it takes them; each adds to `check`.
class RunChecker {
 public:
  RunChecker(const std::vector<ScannedVolume>& volumes, std::span<const std::string> file_names, bool raw,
             RunCheck& check)
      : volumes_(volumes), file_names_(file_names), raw_(raw), check_(check), id_(check.identity) {
    // Zero is a valid index into volumes_, so an empty slot has to be -1.
    index_of_.fill(-1);
  }

  void take_one_volume_per_number();
  void count_lines_per_volume();
  void count_volumes();
  void find_missing_numbers();
  void order_the_run();
  void check_line_counts();
  void report_missing(const std::function<std::string(int)>& missing_name);

 private:
  // The index into volumes_ of the volume numbered `number`, -1 when none is.
  int& index_of(int number) { return index_of_[static_cast<std::size_t>(number)]; }
  int index_of(int number) const { return index_of_[static_cast<std::size_t>(number)]; }
  bool has(int number) const { return index_of(number) >= 0; }
  const ScannedVolume& volume(int number) const {
    return volumes_[static_cast<std::size_t>(index_of(number))];
  }
  const std::string& name_of(const ScannedVolume& v) const {
    return file_names_[static_cast<std::size_t>(v.file)];
  }
  void add(const ScannedVolume& v, std::uint64_t line, std::string what) {
    check_.problems.add(name_of(v), line, std::move(what));
  }
  // The volume's line count against what the run needs of it.
  void check_middle_volume(const ScannedVolume& v);
  void check_last_volume(const ScannedVolume& v);

  const std::vector<ScannedVolume>& volumes_;
  std::span<const std::string> file_names_;
  const bool raw_;
  RunCheck& check_;
  const RunIdentity& id_;
  std::array<int, kMaxVolumes> index_of_{};  // by volume number
  std::vector<int> found_;                   // the numbers found, in order
  int highest_ = 0;
  std::uint64_t total_lines_ = 0;  // with N: the lines the size needs
  std::optional<int> count_;       // the run's volumes, where the format tells
  int last_ = 0;                   // the number of the run's last volume
  std::vector<int> in_run_;        // the numbers found up to last_
};

// One volume per number; a second copy that looks the same is dropped quietly (the same file
// named twice, or a volume pasted twice into a mail).
void RunChecker::take_one_volume_per_number() {
  // The first volume seen with a number keeps it. A later copy is compared by line count and
  // fingerprint, and even when it differs and is reported, the first one stays in use. The run's
  // identity was taken from the first element, so that one passes the identity test and found_
  // cannot end up empty, which found_.back() below relies on.
  for (std::size_t i = 0; i < volumes_.size(); ++i) {
    const ScannedVolume& v = volumes_[i];
    if (!(v.identity == id_)) {
      add(v, v.header_line,
          "volume " + number_text(v.number) + " of another run (" + v.identity.describe() +
              ", while this run is " + id_.describe() + ")");
      continue;
    }
    if (!has(v.number)) {
      index_of(v.number) = static_cast<int>(i);
      continue;
    }
    const ScannedVolume& first = volume(v.number);
    if (first.line_count != v.line_count || first.fingerprint != v.fingerprint) {
      std::string where = name_of(first);
      if (first.header_line > 0) where += " line " + std::to_string(first.header_line);
      add(v, v.header_line, "volume " + number_text(v.number) + " again, differing from the one in " + where);
    }
  }
  for (int n = 0; n < static_cast<int>(kMaxVolumes); ++n) {
    if (has(n)) found_.push_back(n);
  }
  highest_ = found_.back();
  // Raw volumes have no header to say that the run is split, so their numbers decide: 0 alone is
  // an unsplit run, while 0 and 1, or 3 alone, make a split one.
  check_.split = id_.split || (raw_ && (found_.size() > 1 || highest_ > 0));
}

// Lines per volume: the count most volumes that cannot be the last agree on.
void RunChecker::count_lines_per_volume() {
  if (!check_.split) return;
  std::map<std::uint32_t, int> votes;
  for (int n : found_) {
    // The highest volume found may be the short last one, so it has no vote. The exception is a
    // lone volume 0 of a split run, which cannot be the last.
    if (n < highest_ || (id_.split && highest_ == 0)) ++votes[volume(n).line_count];
  }
  int best = 0;
  // Goes by volume number and replaces the best only on more votes, so a tie goes to the lowest
  // volume. Counts of 500, 480 and 90 for volumes 0 to 2 give one vote each to 500 and 480, and
  // 500 wins. With no vote at all the field is left as it was; later steps take 0 as unknown.
  for (int n : found_) {
    const auto it = votes.find(volume(n).line_count);
    if (it != votes.end() && it->second > best) {
      best = it->second;
      check_.lines_per_volume = it->first;
    }
  }
}

// How many volumes the run has, where the format tells: one without S, and with N as many as
// the size needs.
void RunChecker::count_volumes() {
  const std::uint32_t per_volume = check_.lines_per_volume;
  // Rounds up to whole lines; the size is widened first so that the addition cannot wrap.
  if (id_.numbered) total_lines_ = (std::uint64_t{id_.size} + kBlockBytes - 1) / kBlockBytes;
  if (!raw_ && !id_.split) {
    count_ = 1;
  } else if (!raw_ && id_.numbered && per_volume > 0) {
    // Rounds up too: 1200 lines at 500 per volume need 3 volumes. Fewer than 2 contradicts a split
    // run and more than kMaxVolumes cannot be numbered; count_ then stays empty and the later
    // steps go by the highest number found.
    const std::uint64_t volumes_needed = (total_lines_ + per_volume - 1) / per_volume;
    if (volumes_needed >= 2 && volumes_needed <= kMaxVolumes) {
      count_ = static_cast<int>(volumes_needed);
    } else {
      const ScannedVolume& first = volume(found_.front());
      add(first, first.header_line,
          "the size " + std::to_string(id_.size) + " does not fit a split run of " +
              std::to_string(per_volume) + " lines per volume");
    }
  }
}

void RunChecker::find_missing_numbers() {
  last_ = highest_;
  if (count_) {
    // With the count known, missing volumes at the end show as well: a count of 4 with 0 and 1
    // found gives 2 and 3 as missing.
    last_ = *count_ - 1;
    for (int n = 0; n < *count_; ++n) {
      if (!has(n)) check_.missing.push_back(n);
    }
    for (int n : found_) {
      if (n > last_) {
        add(volume(n), volume(n).header_line,
            "volume " + number_text(n) + " lies beyond the run's last volume " + number_text(last_));
      }
    }
    return;
  }
  for (int n = 0; n < highest_; ++n) {
    if (!has(n)) check_.missing.push_back(n);
  }
  const ScannedVolume& top = volume(highest_);
  const std::uint32_t per_volume = check_.lines_per_volume;
  // A short line, or fewer lines than the others, marks the end of the data. A full top volume
  // leaves it open whether another follows, so its successor becomes next_candidate and is not
  // reported as missing.
  const bool known_last = top.short_line != 0 || (per_volume > 0 && top.line_count < per_volume);
  if (!raw_ && id_.split && highest_ == 0) {
    check_.missing.push_back(1);  // a split run has two volumes at least
  } else if (!known_last && highest_ < static_cast<int>(kMaxVolumes) - 1) {
    check_.next_candidate = highest_ + 1;
  }
}

void RunChecker::order_the_run() {
  for (int n : found_) {
    if (n <= last_) {
      // order holds indexes into volumes_, not volume numbers: volumes given as 2, 0, 1 yield 1,
      // 2, 0. Numbers beyond last_ are left out.
      check_.order.push_back(static_cast<std::size_t>(index_of(n)));
      in_run_.push_back(n);
    }
  }
}

void RunChecker::check_line_counts() {
  // A split run's only volume 000 is not known to be its last: volume 001 is missing.
  const bool last_is_known = !(id_.split && !raw_ && !count_ && highest_ == 0);
  for (int n : in_run_) {
    // When the count is known and the last volume was not found, no number equals last_ and every
    // volume is held to the full count.
    if (n == last_ && last_is_known) {
      check_last_volume(volume(n));
    } else {
      check_middle_volume(volume(n));
    }
  }
}

void RunChecker::check_middle_volume(const ScannedVolume& v) {
  const std::uint32_t per_volume = check_.lines_per_volume;
  const std::string number = number_text(v.number);
  if (v.short_line != 0) {
    add(v, v.short_line,
        "short line of " + std::to_string(v.short_length) + " characters in volume " + number +
            ", which is not the last");
  }
  if (per_volume > 0 && v.line_count != per_volume) {
    check_.miscounted.push_back(v.number);
    add(v, v.header_line,
        "volume " + number + " has " + std::to_string(v.line_count) + " body lines, expected " +
            std::to_string(per_volume));
  }
}

void RunChecker::check_last_volume(const ScannedVolume& v) {
  const std::uint32_t per_volume = check_.lines_per_volume;
  const std::string number = number_text(v.number);
  if (id_.numbered && !raw_ && (!check_.split || count_)) {
    // The last volume holds what the full ones before it leave: 1200 lines in 3 volumes of 500
    // leave 200. The subtraction cannot go below zero, because count_ was rounded up from the same
    // two numbers.
    const std::uint64_t expected =
        check_.split ? total_lines_ - static_cast<std::uint64_t>(*count_ - 1) * per_volume : total_lines_;
    if (v.line_count != expected) {
      check_.miscounted.push_back(v.number);
      add(v, v.header_line,
          "volume " + number + " has " + std::to_string(v.line_count) + " body lines, but the size " +
              std::to_string(id_.size) + " needs " + std::to_string(expected));
    }
  } else if (check_.split && per_volume > 0 && v.line_count > per_volume) {
    // Without a known count the last volume may have any number of lines up to that of the others,
    // so only an excess is wrong here.
    check_.miscounted.push_back(v.number);
    add(v, v.header_line,
        "volume " + number + " has " + std::to_string(v.line_count) + " body lines, more than the " +
            std::to_string(per_volume) + " of the others");
  } else if (check_.split && !raw_ && v.line_count == 0) {
    check_.miscounted.push_back(v.number);
    add(v, v.header_line, "volume " + number + " has no body line");
  }
}

void RunChecker::report_missing(const std::function<std::string(int)>& missing_name) {
  for (int n : check_.missing) {
    check_.problems.add(missing_name(n), 0,
                        std::string("missing (") + (in_run_.size() == 1 ? "volume " : "volumes ") +
                            describe_numbers(in_run_) + " found)");
  }
}

}  // namespace

RunCheck check_run(const std::vector<ScannedVolume>& volumes, std::span<const std::string> file_names,
                   bool raw, const std::function<std::string(int)>& missing_name) {
  RunCheck check;
  // The steps need at least one volume: front() here and found_.back() later have no meaning on an
  // empty list.
  if (volumes.empty()) return check;
  check.found = true;
  check.identity = volumes.front().identity;
  RunChecker checker(volumes, file_names, raw, check);
  checker.take_one_volume_per_number();
  checker.count_lines_per_volume();
  checker.count_volumes();
  checker.find_missing_numbers();
  checker.order_the_run();
  checker.check_line_counts();
  checker.report_missing(missing_name);
  return check;
}

// Expects ascending numbers without repeats. Each pass extends j over consecutive numbers and goes
// on after them: 0, 1, 2, 5, 7, 8 becomes the ranges 0 to 2, 5, and 7 to 8, joined by a comma and
// then "and". An empty list gives an empty text.
std::string describe_numbers(const std::vector<int>& numbers) {
  std::vector<std::string> ranges;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    ranges.push_back(i == j ? number_text(numbers[i])
                            : number_text(numbers[i]) + " to " + number_text(numbers[j]));
    i = j + 1;
  }
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) text += i + 1 == ranges.size() ? " and " : ", ";
    text += ranges[i];
  }
  return text;
}

}  // namespace quil::unquil
