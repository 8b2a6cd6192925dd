// A run decoded while its volumes are first read. Reading every volume twice, once to check it
// and once to decode it, took a third of a large restore's time; a run that turns out whole needs
// only the first reading when its lines were decoded as the scan passed them. Whether they were is settled only once the run is known: its volumes all read in
// order, one after the other, and no problem anywhere in the run. Anything else leaves the early
// bytes unused, and the run is restored the usual way, from its volumes read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "restore/problem.h"
#include "restore/run_decoder.h"
#include "restore/scanner.h"
#include "restore/session.h"

namespace quil::unquil {

class EarlyDecode final : public BodyListener {
 public:
  // `names` names the inputs by index, as the session's problems do; `open` gives the sink of a
  // run whose first volume begins (nullptr: none).
  EarlyDecode(const std::vector<std::string>& names, EarlySink open)
      : names_(names), open_sink_(std::move(open)) {}

  void volume_begins(const ScannedVolume& volume) override;
  void body_line(const Line& line) override;
  void body_lines(const LineBatch& batch) override;
  void volume_damaged() override;
  void volume_ends(const ScannedVolume& volume) override;

  // Whether the run that `report` describes went whole to the early sink: then its bytes there
  // are the file's, all of them handed over by now. Settled at the first call for that run.
  bool restored(const RunReport& report);

 private:
  bool taking() const { return decoder_ && !broken_ && in_volume_; }
  const std::string& file_name() const { return names_[static_cast<std::size_t>(file_)]; }

  const std::vector<std::string>& names_;
  EarlySink open_sink_;
  RunIdentity identity_;  // of the run being decoded, once its first volume began
  std::optional<RunDecoder> decoder_;
  ProblemList problems_;  // the decoder's; any means the usual restore must find and tell them
  bool broken_ = false;   // the early bytes will not be used
  bool in_volume_ = false;
  int file_ = 0;                    // of the volume being decoded
  std::uint32_t lines_ = 0;         // its body lines decoded
  std::uint64_t last_line_ = 0;     // the line number of the last one
  std::vector<RunVolume> volumes_;  // the volumes decoded, in order
  std::optional<bool> settled_;
  std::vector<RunIdentity> seen_;  // the runs of the volumes begun before the decoding began
};

}  // namespace quil::unquil
