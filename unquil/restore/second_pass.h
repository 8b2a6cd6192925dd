// The second pass of a restore: every volume of the run in order, from its header line on,
// through the decoder. Each byte of a volume is read twice, once to check and once to decode,
// and nothing of a volume is held beyond one piece; a volume that follows the one before in the
// same file is read on from the piece already held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "restore/line_splitter.h"
#include "restore/problem.h"
#include "restore/run_check.h"
#include "restore/run_decoder.h"
#include "restore/scanner.h"
#include "restore/session.h"
#include "salvage.h"

namespace quil::unquil {

class SecondPass {
 public:
  // What each read asks for: a reader of files hands a request this large to the system without a
  // copy through a buffer of its own.
  static constexpr std::size_t kPieceSize = 1 << 18;

  // `damaged`: the first pass found problems, so lines it found damaged are passed over; after
  // a clean first pass, such a line means the file has changed.
  SecondPass(const std::vector<ScannedVolume>& volumes, const RunCheck& check,
             std::span<const std::string> names, bool raw, bool damaged, RunDecoder& decoder,
             ProblemList& problems, const Reader& reader);
  // The same for a run restored with its damage: every body line goes to `salvage`, damaged or
  // not, and the volumes' starts with them.
  SecondPass(const std::vector<ScannedVolume>& volumes, const RunCheck& check,
             std::span<const std::string> names, bool raw, Salvage& salvage, ProblemList& problems,
             const Reader& reader);
  // Gives false when the sink failed.
  bool run();

 private:
  struct VolumeLines;
  void decode_volume(const ScannedVolume& volume, bool last_volume);
  bool feed_volume(const ScannedVolume& volume, LineSplitter& splitter, VolumeLines& lines);
  bool sink_failed() const { return salvage_ ? salvage_->sink_failed() : decoder_->sink_failed(); }
  // The bytes of the piece held from `offset` on, or nothing when the piece does not hold it
  // (then the next read starts there).
  std::span<const std::uint8_t> held_from(int input, std::uint64_t offset);
  ReadResult read_next_piece(int input);

  const std::vector<ScannedVolume>& volumes_;
  const RunCheck& check_;
  std::span<const std::string> names_;
  const bool raw_;
  const bool damaged_;
  const std::size_t width_;
  // One of the two takes the lines.
  RunDecoder* decoder_ = nullptr;
  Salvage* salvage_ = nullptr;
  ProblemList& problems_;
  const Reader& reader_;
  // Page-aligned: the kernel copies a read into it several times faster than into a buffer that
  // is not (measured with reads of this size).
  struct alignas(4096) Piece {
    std::uint8_t bytes[kPieceSize];
  };
  std::unique_ptr<Piece> piece_;
  int piece_input_ = -1;  // whose bytes the piece holds
  std::uint64_t piece_offset_ = 0, piece_length_ = 0;
  // Where the last line decoded was, for a problem the decoder finds at the end.
  const std::string* last_file_ = nullptr;
  std::uint64_t last_line_ = 0;
};

}  // namespace quil::unquil
