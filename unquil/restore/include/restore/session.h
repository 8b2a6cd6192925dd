// A whole restore without I/O, the same for the tool and for a browser page: inputs in, runs
// found and checked, each run decoded to a sink. The tool reads the files, lists the
// directories, asks for the password and places the output; everything it decides on is here, so
// that the page and the program can never differ.
//
// In order: add every input the user names, then feed each its bytes in pieces of any size and
// finish it; for each run, look for the files its search names (search_for, add_found_input);
// then take each run's report and restore it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lzw/byte_stream.h"
#include "restore/damage_map.h"
#include "restore/header.h"
#include "restore/problem.h"
#include "restore/status.h"
#include "restore/texts.h"
#include "restore/volume_search.h"

namespace quil::unquil {

struct SessionSettings {
  bool raw = false;          // /R: each input is one volume's body, without header and trailer
  RunIdentity raw_identity;  // with raw: /N, /P and /L as they were given to quil
  bool test = false;         // /T: check everything, decode only what checking needs
  // /K: a damaged run is restored as far as it survives. Every byte lost becomes a zero byte, or
  // the file ends where nothing more could be restored, and the damage map says which bytes.
  bool keep = false;
};

enum class InputKind {
  file,  // a file by its path, which gives the directory its run's other volumes are looked
         // for in and, for raw volumes, the volume number (NAME.000, NAME.001, ...)
  text,  // text without a file name of its own, such as standard input or a pasted mail
};

// A volume of a run, in the order the run is decoded.
struct RunVolume {
  int number = 0;
  std::size_t input = 0;
  std::string file;               // the input's name
  std::uint64_t header_line = 0;  // 0 for a raw volume
};

// What the first pass found of one run.
struct RunReport {
  RunIdentity identity;
  std::vector<RunVolume> volumes;    // in order of their numbers
  std::vector<std::string> listing;  // volume_listing_line for each, as unquil lists them
  // The run may go on beyond its last volume found (kLastMayBeMissingText follows the listing).
  bool last_may_be_missing = false;
  // The first pass's problems; a restore's closing text lists them with the second pass's (line
  // numbers, packed data).
  ProblemList problems;
  bool clean = false;           // no problem after the first pass: the file can be written
  bool writes = false;          // restore hands the file's bytes to the sink: clean, or kept
  bool decodes = false;         // restore decodes the lines (else it checks line numbers at most)
  bool needs_password = false;  // restore decodes enciphered lines
  // Only decoding can still find damage (line numbers, packed data): a sink that cannot take
  // bytes back is best fed through a spool.
  bool damage_shows_while_decoding = false;
};

// How a reader ends: the bytes it read (0: nothing more can be read there), or that the input
// cannot be opened, or that the offset cannot be reached.
enum class ReadFailure { none, cannot_open, cannot_read };
struct ReadResult {
  std::size_t count = 0;
  ReadFailure failure = ReadFailure::none;
};
// Reads input `input` again from `offset` into `into`, for the second pass.
using Reader =
    std::function<ReadResult(std::size_t input, std::uint64_t offset, std::span<std::uint8_t> into)>;
// Takes the restored bytes; false when they cannot be written, which stops the restore.
using Sink = std::function<bool(std::span<const std::uint8_t>)>;
// The sink for a run decoded while it is first read, asked for when its first volume begins in
// input `input`; nullptr when there is none. One with a buffer of its own (ByteSink::room) gets
// the lines decoded straight into it.
using EarlySink = std::function<ByteSink*(const RunIdentity& identity, std::size_t input)>;

struct RestoreResult {
  Status status = Status::restored;
  // What the summary of several runs says; empty where the caller says it: the bytes all went to
  // the sink (then the caller names the file it placed), or the sink failed.
  std::string what;
  // The text that ends the run: its problems, or that every check passed; kept, also the map.
  std::string closing;
  // Kept: the bytes of the file lost to the damage, and the lines of NAME.damage that list them.
  std::vector<DamageRange> damage;
  std::string damage_text;
  // Every problem of the run: the first pass's, and those the decoding found.
  ProblemList problems;
};

// A found input: its index, and whether its bytes are to be fed (false: read for another run).
struct FoundInput {
  std::size_t input = 0;
  bool wants_bytes = false;
};

// How the user chooses the restored file's name, as the texts about an unusable name say it.
struct NameChoice {
  std::string_view chosen = "/F";          // names the name chosen: "/F: ../x"
  std::string_view how = "give /F<name>";  // what to do: "(give /F<name>)"
};

// The name a run restores to when its volumes have headers: `chosen` (/F) made safe, else the
// header's name; nothing when that is not usable.
std::optional<std::string> output_name_for(const RunIdentity& identity,
                                           const std::optional<std::string>& chosen);

class RestoreSession {
 public:
  explicit RestoreSession(SessionSettings settings = {});
  ~RestoreSession();
  RestoreSession(RestoreSession&&) noexcept;
  RestoreSession& operator=(RestoreSession&&) noexcept;

  // ---- decoding while reading --------------------------------------------------------------
  // Before the first input: the first run whose first volume is then read, unless it is
  // enciphered (its password comes later) or the settings test, keep or read raw volumes, is
  // decoded as its lines are checked, into the sink `open` gives for it. Its file takes the
  // bytes of a run that may still turn out damaged, so it must be one that can be dropped.
  void decode_while_reading(EarlySink open);
  // Whether the run went whole to that sink: all its volumes read in order, one after another,
  // and no problem found, the bytes all handed over by now. Then it needs no restore; otherwise
  // what the sink took is of no use, and the run is restored as usual.
  bool restored_while_reading(std::size_t run);

  // ---- inputs -------------------------------------------------------------------------------
  // An input the user named; `name` names it in every message. Gives its index.
  std::size_t add_input(std::string name, InputKind kind = InputKind::file);
  // Whether the input's bytes are wanted: not those of a raw input whose volume number its name
  // does not tell, when there are several (it gets a problem instead).
  bool wants_bytes(std::size_t input) const;
  void feed(std::size_t input, std::span<const std::uint8_t> bytes);
  void finish(std::size_t input);
  const std::string& input_name(std::size_t input) const;

  // ---- the search for the other volumes of a run -------------------------------------------
  VolumeSearch search_for(std::size_t run);
  // Two files for volume `number` of the run with other bytes: a problem that names both.
  void add_differing_copy(std::size_t run, int number, const std::string& kept, const std::string& other);
  // The file the search takes for volume `number` of the run: an input of its own the first time
  // its path comes up, to be fed and finished like the others.
  FoundInput add_found_input(std::size_t run, int number, const std::string& path);

  // ---- runs ---------------------------------------------------------------------------------
  std::size_t run_count();
  // The run checked as a whole; the report holds until a found input or a problem is added.
  const RunReport& run(std::size_t run);
  // Problems outside every volume when they cannot be told to belong to one run.
  const ProblemList& stray_problems();
  // The restored file's name: `chosen` (/F) made safe, else the header's name (raw: the first
  // named volume's name without its extension); nothing when that is not usable.
  std::optional<std::string> output_name(std::size_t run, const std::optional<std::string>& chosen);
  // Why there is no output name: "No usable file name in the header: -rf (give /F<name>)\n".
  // `choice` says how a name is chosen where the texts are shown: the tool's /F, a page's field.
  std::string unusable_name_text(std::size_t run, const std::optional<std::string>& chosen,
                                 const NameChoice& choice = {});

  // ---- restoring ----------------------------------------------------------------------------
  // Restores the run: the second pass reads its volumes through `reader`, checks the line
  // numbers and decodes (with `password` when enciphered: its first 19 characters, as quil keeps
  // them), and hands the bytes to `sink`. `streamed`: what the sink takes is seen at once and
  // cannot be taken back (standard output), which the closing text says on damage. Kept, every
  // body line is decoded as far as it is good, and the result holds the damage map. Each restore
  // starts from the first pass's findings, so a run may be restored again, with another password
  // after a wrong one (a page that asks again).
  RestoreResult restore(std::size_t run, std::string_view password, const Reader& reader, const Sink& sink,
                        bool streamed = false);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quil::unquil
