// The page's files behind the libraries' interfaces. The page (its worker) keeps every file's
// bytes itself: the inputs it was given, and each file a run makes (a volume, the packed bytes,
// a restored file). The module asks for bytes of a file by its number and hands new bytes over
// in large pieces, so that a large input or output never has to fit in the module's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/kept_input.h"
#include "lzw/byte_stream.h"
#include "volume/writer.h"

namespace quil::web {

// A file the page keeps, by its number.
using PageFile = int;

// Up to into.size() bytes of `file` from `offset` on: the count (0 at its end), or -1 when the
// page could not read them.
std::ptrdiff_t read_page_file(PageFile file, std::uint64_t offset, std::span<std::uint8_t> into);
// Gives up a file the page keeps: it is no longer offered or read.
void drop_page_file(PageFile file);

// A file being written: a new, empty file of the page, filled in large pieces. Nothing of it is
// the page's until `close`; `drop` gives it up.
class PageFileWriter : public ByteSink {
 public:
  explicit PageFileWriter(std::string_view name);
  ~PageFileWriter() override;
  PageFileWriter(const PageFileWriter&) = delete;
  PageFileWriter& operator=(const PageFileWriter&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override;
  // Every byte handed over and the file complete: its number, or nothing when some bytes were
  // not kept (the file is then dropped).
  std::optional<PageFile> close();
  void drop();
  // false once a file could not be had or some bytes were not kept.
  bool ok() const { return ok_ && open_; }
  std::uint64_t size() const { return size_; }

 private:
  bool hand_over();

  PageFile file_;
  std::vector<std::uint8_t> pending_;
  std::uint64_t size_ = 0;
  bool ok_ = true;
  bool open_ = true;
};

// A file of the page as the kept input of a run of quil, read in large pieces however little the
// run asks for at a time.
class PageInput : public KeptInput {
 public:
  PageInput(PageFile file, std::uint64_t size) : file_(file), size_(size) {}
  std::ptrdiff_t read(std::span<std::uint8_t> into) override;
  std::optional<std::uint64_t> length() override { return size_; }
  bool rewind() override;

 private:
  PageFile file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;  // of the next byte read
  std::vector<std::uint8_t> piece_;
  std::size_t piece_used_ = 0;
  bool failed_ = false;
};

// The packed bytes of /L as a file of the page.
class PagePackedStore : public PackedStore {
 public:
  PagePackedStore() = default;
  ~PagePackedStore() override { discard(); }
  PagePackedStore(const PagePackedStore&) = delete;
  PagePackedStore& operator=(const PagePackedStore&) = delete;

  bool create() override;
  bool write(std::span<const std::uint8_t> bytes) override;
  bool finish() override;
  KeptInput& packed() override { return *input_; }
  void discard() override;

 private:
  std::optional<PageFileWriter> writer_;
  std::optional<PageFile> file_;
  std::optional<PageInput> input_;
};

// A run's volumes as files of the page, each kept once it is complete.
class PageVolumes : public VolumeSinks {
 public:
  struct Volume {
    std::string name;
    PageFile file = 0;
    std::uint64_t size = 0;
  };

  ByteSink* begin_volume(std::string_view name) override;
  VolumeOutcome keep_volume() override;
  void drop_volume() override;
  std::optional<std::string> place_volumes() override;

  // Every volume kept, in order; they are the run's volumes once `placed` is true.
  const std::vector<Volume>& volumes() const { return volumes_; }
  bool placed() const { return placed_; }
  // Gives up every volume kept (the run failed after them).
  void drop_all();

 private:
  std::string name_;
  std::optional<PageFileWriter> current_;
  std::vector<Volume> volumes_;
  bool placed_ = false;
};

}  // namespace quil::web
