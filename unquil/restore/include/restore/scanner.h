// The first pass: finds the volumes in one file's text and checks every line of them.
//
// Volumes may sit inside other text (a saved mail, a forum post, several pasted one after
// another): only lines between a header and its trailer count. Blank lines may have been added,
// and every line of a volume may carry the same prefix of blanks, tabs and reply quoting ("> ",
// "> > ", ">>"); none of that is damage. Everything else that differs from what quil writes is
// a problem, named with its file and line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "restore/header.h"
#include "restore/line_splitter.h"
#include "restore/problem.h"

namespace quil::unquil {

struct ScannedVolume {
  int file = 0;    // index of the file it was found in
  int number = 0;  // 0 to 999
  RunIdentity identity;
  std::uint64_t header_line = 0;   // 0 for a raw volume
  std::uint64_t start_offset = 0;  // of the header line (raw: 0); the second pass starts here
  std::uint64_t first_body_line = 0;
  std::uint64_t last_body_line = 0;
  std::uint32_t line_count = 0;  // body lines, blank lines not counted
  std::uint64_t short_line = 0;  // line number of a short last body line, or 0
  std::uint64_t short_length = 0;
  // Tells two copies of a volume apart cheaply: a hash of the first and last body lines.
  std::uint64_t fingerprint = 0;
  // The problems found between its header and its trailer (also in VolumeScanner::problems).
  ProblemList problems;
};

// Told of a volume's body lines as the scan checks them, for a run decoded while it is first read
// (see RestoreSession::decode_while_reading).
class BodyListener {
 public:
  virtual ~BodyListener() = default;
  // At the header of a volume, which is then open.
  virtual void volume_begins(const ScannedVolume& volume) = 0;
  // A body line of the open volume that passed every check of the scan (without its prefix).
  virtual void body_line(const Line& line) = 0;
  // Lines of the open volume of its width and of the alphabet, with nothing to report.
  virtual void body_lines(const LineBatch& batch) = 0;
  // The scan found a problem while the volume was open: nothing after it is to be trusted.
  virtual void volume_damaged() = 0;
  // At the volume's end, its trailer or whatever ended it.
  virtual void volume_ends(const ScannedVolume& volume) = 0;
};

struct ScanSettings {
  // Raw volumes: the whole file is one volume's body; identity and number are given.
  bool raw = false;
  RunIdentity raw_identity;
  int raw_number = 0;
};

// Finds the volumes in one file's text. Problems name the file as `file_name`.
class VolumeScanner {
 public:
  static constexpr std::size_t kMaxVolumesPerFile = 4000;

  VolumeScanner(std::string file_name, int file_index, ScanSettings settings);
  void feed(std::span<const std::uint8_t> bytes);
  void finish();
  // From here on the body lines also go to `listener` (none: nullptr), which must outlive the scan.
  void set_listener(BodyListener* listener) { listener_ = listener; }

  std::vector<ScannedVolume> volumes;
  // Every problem in the order of the lines; of them, those outside every volume also here.
  ProblemList problems;
  ProblemList stray_problems;
  // Lines outside every volume that look like body lines: a hint that /R is missing.
  std::uint64_t stray_body_lines = 0;

 private:
  bool on_line(const Line& line);
  // The kinds of line, each with its prefix (the line itself without it).
  void raw_line(const Line& line, std::string_view prefix);
  bool header_line(const Line& line, std::string_view prefix);
  void trailer_line(const Line& line, std::string_view prefix);
  void other_line(const Line& line, std::string_view prefix);

  void begin_volume(const HeaderLine& header, const Line& line);
  void end_volume();
  void end_volume_without_trailer(const std::string& what_came_first);
  // One body line of the open volume, and the steps of its check.
  void body_line(const Line& line);
  void report_short_line_before();
  void remember_line(const Line& line);
  void check_length(const Line& line);
  void check_characters(const Line& line);
  BatchTaken body_batch(const LineBatch& batch);

  void report(std::uint64_t line, std::string what);
  // Reports a line of the open volume whose prefix is not the volume's.
  void check_prefix(const Line& line, std::string_view prefix);

  std::string file_name_;
  int file_index_;
  ScanSettings settings_;
  LineSplitter splitter_;
  std::optional<ScannedVolume> open_;  // the volume whose trailer has not come yet
  std::string open_prefix_;            // the prefix of its lines (raw: set by the first line)
  bool prefix_known_ = false;
  std::uint64_t first_hash_ = 0, last_hash_ = 0;
  // The latest body line of the open volume, for its fingerprint. A fixed array: every body line
  // passes through here, and a string's assign costs more than the copy itself.
  std::array<char, LineSplitter::kMaxKeptLine> last_line_{};
  std::size_t last_line_length_ = 0;
  bool too_many_reported_ = false;
  BodyListener* listener_ = nullptr;
};

struct ScanResult {
  std::vector<ScannedVolume> volumes;
  ProblemList problems;
  std::uint64_t stray_body_lines = 0;
};

// The whole of one file's text at once.
ScanResult scan_text(std::span<const std::uint8_t> text, std::string_view file_name,
                     const ScanSettings& settings);

}  // namespace quil::unquil
