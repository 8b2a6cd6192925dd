// The run decoder: a run's body lines in order back into the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "lzw/byte_stream.h"
#include "lzw/lzw.h"
#include "restore/header.h"
#include "restore/line_splitter.h"
#include "restore/problem.h"

namespace quil::unquil {

struct DecodeSettings {
  bool numbered = false;
  bool crypt = false;
  bool pack = false;
  bool raw = false;
  // Whether to decode at all; when false only the line numbers are checked.
  bool decode = true;
  // With N and a header: the byte count the lines carry.
  std::optional<std::uint64_t> size;

  // How the volumes of a run with this header (raw: made with these switches) are decoded.
  static DecodeSettings of(const RunIdentity& identity, bool raw);
};

// What a packed stream that does not unpack says of itself, e.g. "damaged data (the packed stream
// ends before its end code)"; enciphered, "wrong password or damaged data (...)".
std::string packed_data_problem(UnpackResult result, bool crypt);

// Checks the line numbers, deciphers, trims the numbered last block to the size, unpacks, and
// hands the file's bytes to the sink.
class RunDecoder {
 public:
  // Returns false when the bytes could not be written; decoding stops then.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  RunDecoder(const DecodeSettings& settings, ProblemList& problems, Sink sink);
  void set_password(const char* password) { quil::set_password(codec_, password); }
  // The usual lines of a plain run are decoded straight into `sink`'s own buffer where it has
  // one (the sink given above takes everything else). It must be the same destination.
  void decode_in_place(ByteSink* sink) { in_place_ = sink; }
  // At the start of each volume; `after_gap` when volumes before it are missing, so that its
  // line numbers are taken as they come instead of being reported again.
  void begin_volume(bool after_gap);
  // One body line (alphabet and length already checked). `last` marks the run's last line.
  void line(std::string_view text, const std::string& file, std::uint64_t line_number, bool last);
  // The lines of a batch, as `line` takes them one by one, `last` marking the batch's last line
  // as the run's last; the usual lines of a plain run all at once. Gives the number taken: all
  // of them, or fewer when the sink failed (decoding stops after the line that found it failed,
  // as with `line`).
  std::size_t lines(const LineBatch& batch, const std::string& file, bool last);
  // A body line that the first pass found damaged: it only takes its place in the numbering.
  void skip_line();
  // After the last line; also hands the sink what is still held.
  void finish(const std::string& file, std::uint64_t line_number);

  bool sink_failed() const { return sink_failed_; }
  std::uint64_t bytes_out() const { return bytes_out_; }

 private:
  void check_number(std::string_view field, const std::string& file, std::uint64_t line_number);
  void unpack(std::span<const std::uint8_t> bytes, const std::string& file, std::uint64_t line_number,
              bool last);
  void report_unpack(UnpackResult result, const std::string& file, std::uint64_t line_number);
  bool put(std::span<const std::uint8_t> bytes);
  void flush_output();
  // The plain run's way: whole lines decoded straight into the bytes held for the sink.
  bool takes_plain_lines(std::size_t width) const;
  void plain_line(const std::uint8_t* text);
  std::size_t plain_lines(const LineBatch& batch);
  std::size_t plain_lines_in_place(const LineBatch& batch);

  DecodeSettings settings_;
  ProblemList& problems_;
  Sink sink_;
  CodecState codec_;
  LzwUnpacker unpacker_;
  bool resync_ = false;                     // take the next line number as it comes (after a gap)
  std::optional<std::uint32_t> candidate_;  // a wrong number just reported; its successor resyncs
  std::uint64_t decoded_ = 0;               // bytes decoded from the lines so far
  std::uint64_t bytes_out_ = 0;
  bool unpack_failed_ = false;
  bool unpack_ended_ = false;  // a raw numbered run's stream ended inside its last block
  bool sink_failed_ = false;
  // Neither numbered, enciphered nor packed: a line's bytes are the file's as they come.
  bool plain_ = false;
  // The file's bytes go to the sink in large pieces rather than 48 at a time; finish hands over
  // the rest, so a failure of the sink shows by then at the latest. pending_ keeps its full size;
  // pending_size_ bytes of it are in use.
  std::vector<std::uint8_t> pending_;
  std::size_t pending_size_ = 0;
  ByteSink* in_place_ = nullptr;
};

}  // namespace quil::unquil
