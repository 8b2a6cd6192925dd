// A damaged run restored as far as it survives (/K). Every place of the encoded stream, one a body
// line of 48 bytes, gets the bytes of its line, or zero bytes where the checks found damage, and
// the damage map says which bytes of the file those are.
//
// Without line numbers a line's place is where it stands: volume n begins n times the lines per
// volume into the stream, and its lines follow one another. With them, a line's number tells its
// place; a number that is not the expected one is held until the next line shows whether the
// number is wrong or lines are missing (or repeated) before it.
//
// With a password the keystream goes with the place, not with the bytes, so it is moved on across
// every place filled with zero bytes. Packed data cannot be picked up again after a damaged byte:
// the file is written up to the bytes unpacked before it, and the map says that nothing from there
// on could be restored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "lzw/lzw.h"
#include "restore/damage_map.h"
#include "restore/line_splitter.h"
#include "restore/problem.h"
#include "restore/scanner.h"

namespace quil::unquil {

// What the run check knows of the run's shape.
struct SalvagePlan {
  bool numbered = false;
  bool crypt = false;
  bool pack = false;
  bool raw = false;
  // Whether to decode; when false only the map is made (a test of a run without packed data).
  bool decode = true;
  std::optional<std::uint64_t> size;  // with N and a header: the bytes the lines carry
  bool split = false;
  std::uint32_t lines_per_volume = 0;  // 0: not known
  std::vector<int> missing;            // the run's volumes that were not found, in order
  std::vector<int> miscounted;         // found, with the wrong number of body lines
  // The file a missing volume would be, as the problems name it.
  std::function<std::string(int)> missing_name;
};

class Salvage {
 public:
  // Returns false when the bytes could not be written; the restore stops then.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  Salvage(SalvagePlan plan, ProblemList& problems, Sink sink);
  void set_password(const char* password) { quil::set_password(codec_, password); }

  // At the start of each volume of the run, in the order of their numbers; `last`: no volume of
  // the run was found after it.
  void begin_volume(const ScannedVolume& volume, const std::string& file, bool last);
  // Every body line of it, as the second pass finds it (its prefix removed); `last`: the last line
  // of the last volume found.
  void line(const Line& line, const std::string& file, bool last);
  // The lines of a batch, as `line` takes them one by one, `last` marking the batch's last line
  // as the last found; gives the number taken.
  std::size_t lines(const LineBatch& batch, const std::string& file, bool last);
  // After the last volume; hands the sink what is still held.
  void finish();

  bool sink_failed() const { return sink_failed_; }
  const DamageMap& map() const { return map_; }

 private:
  // A body line as the salvage reads it.
  struct Reading {
    bool usable = false;                  // of a length whose bytes can be decoded
    std::uint32_t bad_groups = 0;         // bit g: group g of its data holds a character outside the alphabet
    std::optional<std::uint32_t> number;  // with N: its line number, when its field can be read
    std::string cause;                    // its damage, for the map
  };
  // A numbered line as it waits for the next one to tell its place.
  struct Held {
    std::array<char, kNumberedLineChars> text{};
    std::size_t size = 0;
    Reading reading;
    std::string file;
    std::uint64_t line = 0;
    bool last = false;
    std::string_view data() const { return {text.data(), std::min<std::size_t>(size, kLineChars)}; }
  };
  // Bytes of one place that are zero for damage: `count` from `offset` on.
  struct Lost {
    std::size_t offset = 0;
    std::size_t count = 0;
  };

  Reading read(const Line& line, const std::string& file, bool last_of_run);
  Held held_line(const Line& line, const std::string& file, bool last, Reading reading) const;

  // ---- without line numbers
  void begin_plain_volume(const ScannedVolume& volume, const std::string& file, bool last);
  void plain_line(const Line& line, const std::string& file, bool last);
  void finish_plain();
  // ---- with line numbers
  void begin_numbered_volume(const ScannedVolume& volume);
  void numbered_line(const Line& line, const std::string& file, bool last, Reading reading);
  void take_numbered(const Line& line, const std::string& file, bool last, Reading reading);
  // Settles the held line, `next` being the number of the line after it (nothing: not known).
  void settle_held(std::optional<std::uint32_t> next);
  void finish_numbered();

  // ---- places, in order
  // The next place gets the bytes of a line's data, those of its bad groups zero.
  void put_line(std::string_view data, const Reading& reading, const std::string& file, std::uint64_t line,
                bool last);
  void put_held(const Held& held) { put_line(held.data(), held.reading, held.file, held.line, held.last); }
  // The next `count` places get zero bytes.
  void fill(std::uint64_t count, const std::string& cause);
  // Fills the places up to `place`, each part for the volume it belongs to.
  void fill_to(std::uint64_t place);
  // Nothing more can be restored: the file ends here.
  void cut(const std::string& cause);
  std::size_t place_bytes(std::uint64_t place) const;
  void emit(std::span<const std::uint8_t> bytes, std::span<const Lost> lost, const std::string& cause,
            const std::string& file, std::uint64_t line, bool last);
  void unpack(std::span<const std::uint8_t> bytes, const std::string& file, std::uint64_t line, bool last);

  // ---- the sink
  void put(std::span<const std::uint8_t> bytes);
  void put_zeros(std::uint64_t count);
  void flush_output();

  bool is_missing(int number) const;
  std::string missing_cause(int number) const;
  std::string volume_file(int number) const;

  SalvagePlan plan_;
  ProblemList& problems_;
  Sink sink_;
  CodecState codec_;
  CodecState field_codec_;  // decodes line-number fields, without a keystream
  LzwUnpacker unpacker_;
  DamageMap map_;
  std::optional<std::uint64_t> places_;  // with a size: the places the run has
  std::uint64_t next_place_ = 0;
  std::uint64_t keystream_owed_ = 0;  // blocks of keystream the places filled have not yet used
  std::uint64_t file_bytes_ = 0;      // of the restored file so far: written, or counted without decoding
  bool cut_ = false;
  bool unpack_ended_ = false;  // a raw numbered run's packed data ended inside its last block
  bool sink_failed_ = false;
  int previous_ = -1;                       // the number of the volume begun last
  std::map<int, std::string> files_;        // of the volumes found, by number
  bool skipping_ = false;                   // the lines of this volume take no place
  bool bounded_ = false;                    // volumes of the run follow this one
  std::optional<Held> held_;                // a numbered line whose place the next one decides
  std::optional<std::uint32_t> dropping_;   // the number that goes on a run of lines left out
  const std::string* last_file_ = nullptr;  // where the last line was, for the unpacker's end
  std::uint64_t last_line_ = 0;
  std::vector<std::uint8_t> pending_;  // bytes for the sink, pending_size_ of them in use
  std::size_t pending_size_ = 0;
};

}  // namespace quil::unquil
