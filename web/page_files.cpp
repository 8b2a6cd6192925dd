/*
 * Moves bytes between the module and the files the page keeps, at most 1 MiB per crossing. Small
 * writes gather in a pending piece that is handed over when full or at close; small reads are
 * served from a fetched piece. A writer owns its file until close gives out the number, and from
 * then on the holder of the number has to drop it. The packed store and the volumes are built on
 * that hand-over.
 */
#include "web/page_files.h"

#include <emscripten.h>

#include <algorithm>
#include <utility>

// What the worker does with its files (worker.js): each is a number, its bytes kept as a Blob.
// Offsets and sizes are doubles on the way there: exact up to 2^53.
EM_JS(int, page_file_read, (int file, double offset, std::uint8_t* into, int size),
      { return Module.pageFileRead(file, offset, into, size); });
EM_JS(int, page_file_create, (const char* name), { return Module.pageFileCreate(UTF8ToString(name)); });
// 1 when the page took the bytes, 0 when it could not.
EM_JS(int, page_file_append, (int file, const std::uint8_t* bytes, int size),
      { return Module.pageFileAppend(file, bytes, size); });
EM_JS(void, page_file_close, (int file), { Module.pageFileClose(file); });
EM_JS(void, page_file_drop, (int file), { Module.pageFileDrop(file); });

namespace quil::web {
namespace {

// Each crossing to the page costs a copy and a call: bytes go and come in pieces this large.
constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

std::ptrdiff_t read_page_file(PageFile file, std::uint64_t offset, std::span<std::uint8_t> into) {
  std::size_t total = 0;
  while (total < into.size()) {
    const std::size_t size = std::min(into.size() - total, kPiece);
    const int count = page_file_read(file, static_cast<double>(offset + total), into.data() + total,
                                     static_cast<int>(size));
    // Pieces already copied are not reported: a failure part way gives -1 for the whole request.
    if (count < 0) return -1;
    total += static_cast<std::size_t>(count);
    // A short piece is taken as the end of the file, so the caller gets a smaller count, not an
    // error.
    if (static_cast<std::size_t>(count) < size) break;
  }
  return static_cast<std::ptrdiff_t>(total);
}

void drop_page_file(PageFile file) { page_file_drop(file); }

// ---- PageFileWriter -----------------------------------------------------------------------------

PageFileWriter::PageFileWriter(std::string_view name) : file_(page_file_create(std::string(name).c_str())) {
  // A negative number means the page gave no file; write then refuses, and drop makes no call for
  // it.
  ok_ = file_ >= 0;
  pending_.reserve(kPiece);
}

// After a successful close this does nothing; an unclosed file is given up.
PageFileWriter::~PageFileWriter() { drop(); }

bool PageFileWriter::hand_over() {
  if (ok_ && !pending_.empty()) {
    ok_ = page_file_append(file_, pending_.data(), static_cast<int>(pending_.size())) != 0;
  }
  // Emptied after a failure too; ok_ stays false from then on, so no later piece is appended after
  // a gap.
  pending_.clear();
  return ok_;
}

bool PageFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (!ok_ || !open_) return false;
  size_ += bytes.size();
  while (!bytes.empty()) {
    // Never zero, since a full piece is handed over at once. With 1,048,000 bytes pending and
    // 1,000 arriving, 576 complete the piece and 424 start the next.
    const std::size_t take = std::min(bytes.size(), kPiece - pending_.size());
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (pending_.size() == kPiece && !hand_over()) return false;
  }
  return true;
}

std::optional<PageFile> PageFileWriter::close() {
  if (!open_) return std::nullopt;
  // The last, partly filled piece goes over here, so a write that succeeded can still turn out
  // lost at close.
  if (!hand_over()) {
    drop();
    return std::nullopt;
  }
  open_ = false;
  page_file_close(file_);
  return file_;
}

void PageFileWriter::drop() {
  if (!open_) return;
  open_ = false;
  pending_.clear();
  if (file_ >= 0) page_file_drop(file_);
}

// ---- PageInput ----------------------------------------------------------------------------------

std::ptrdiff_t PageInput::read(std::span<std::uint8_t> into) {
  if (failed_) return -1;
  std::size_t total = 0;
  while (total < into.size()) {
    // position_ runs ahead of the caller by the unread rest of piece_. At the end of the file
    // piece_ is left empty, so a further read asks the page again and gives 0.
    if (piece_used_ == piece_.size()) {
      piece_.resize(kPiece);
      const std::ptrdiff_t count = read_page_file(file_, position_, piece_);
      if (count < 0) {
        // Sticks until rewind, so a later read cannot carry on past the gap.
        failed_ = true;
        return -1;
      }
      piece_.resize(static_cast<std::size_t>(count));
      piece_used_ = 0;
      position_ += static_cast<std::uint64_t>(count);
      if (count == 0) break;
    }
    const std::size_t take = std::min(into.size() - total, piece_.size() - piece_used_);
    std::copy_n(piece_.begin() + static_cast<std::ptrdiff_t>(piece_used_), take,
                into.begin() + static_cast<std::ptrdiff_t>(total));
    piece_used_ += take;
    total += take;
  }
  return static_cast<std::ptrdiff_t>(total);
}

bool PageInput::rewind() {
  position_ = 0;
  piece_.clear();
  piece_used_ = 0;
  failed_ = false;
  return true;
}

// ---- PagePackedStore ----------------------------------------------------------------------------

bool PagePackedStore::create() {
  // Gives up the file of an earlier round before a new one is started.
  discard();
  writer_.emplace("packed");
  return writer_->ok();
}

bool PagePackedStore::write(std::span<const std::uint8_t> bytes) { return writer_ && writer_->write(bytes); }

bool PagePackedStore::finish() {
  if (!writer_) return false;
  const std::uint64_t size = writer_->size();
  file_ = writer_->close();
  // The writer is closed by now, so destroying it leaves the file alone; file_ owns it until
  // discard.
  writer_.reset();
  if (!file_) return false;
  input_.emplace(*file_, size);
  return true;
}

void PagePackedStore::discard() {
  writer_.reset();
  input_.reset();
  if (file_) page_file_drop(*file_);
  file_.reset();
}

// ---- PageVolumes --------------------------------------------------------------------------------

ByteSink* PageVolumes::begin_volume(std::string_view name) {
  name_ = name;
  current_.emplace(name);
  if (!current_->ok()) {
    current_.reset();
    return nullptr;
  }
  return &*current_;
}

VolumeOutcome PageVolumes::keep_volume() {
  // Taken before current_ is reset, which destroys the writer and its count.
  const std::uint64_t size = current_->size();
  const std::optional<PageFile> file = current_->close();
  current_.reset();
  if (!file) return VolumeOutcome::cannot_write;
  volumes_.push_back({name_, *file, size});
  return VolumeOutcome::written;
}

// The writer's destructor drops the unfinished file.
void PageVolumes::drop_volume() { current_.reset(); }

std::optional<std::string> PageVolumes::place_volumes() {
  // The volumes are files of the page already, so placing them only marks the set as complete.
  placed_ = true;
  return std::nullopt;
}

void PageVolumes::drop_all() {
  for (const Volume& volume : volumes_) page_file_drop(volume.file);
  volumes_.clear();
  placed_ = false;
}

}  // namespace quil::web
