#include "input_files.h"

#include <algorithm>
#include <cstring>

#include "console.h"
#include "restore/file_names.h"

namespace quil::unquil {
namespace {

// Page-aligned, as the kernel copies into such a buffer fastest: on the AMD processors measured,
// a read into memory 1 to 31 bytes past a page boundary (where a heap block starts) took four
// times as long.
alignas(4096) std::uint8_t piece[kPieceSize];
alignas(4096) std::uint8_t other_piece[kPieceSize];  // the second file of a comparison

}  // namespace

std::span<std::uint8_t> shared_piece() { return std::span<std::uint8_t>(piece, kPieceSize); }

InputFiles::~InputFiles() {
  for (InputFile& file : files_) {
    if (file.spool != platform::kInvalidHandle) platform::close_file(file.spool);
  }
}

bool InputFiles::has_standard_input() const {
  return std::any_of(files_.begin(), files_.end(), [](const InputFile& f) { return f.standard_input; });
}

std::optional<std::uint64_t> InputFiles::size(std::size_t input) const {
  const InputFile& file = files_[input];
  if (!file.standard_input) return platform::file_size(file.path.c_str());
  if (file.spool == platform::kInvalidHandle) return std::nullopt;
  return platform::file_length(file.spool);
}

Status InputFiles::read_into(RestoreSession& session, std::size_t input) {
  platform::Handle handle = platform::kInvalidHandle;
  if (const std::optional<Status> failed = open(session, input, handle)) return *failed;
  if (!session.wants_bytes(input)) {
    platform::close_file(handle);
    return Status::restored;
  }
  const Status status = read_pieces(session, input, handle);
  platform::close_file(handle);
  if (status == Status::restored) session.finish(input);
  return status;
}

// Opens the input, and for standard input the spool that keeps its bytes.
std::optional<Status> InputFiles::open(RestoreSession& session, std::size_t input, platform::Handle& handle) {
  InputFile& file = files_[input];
  if (file.standard_input) {
    handle = platform::standard_input_handle();
    const std::string place = platform::temporary_directory();
    file.spool = platform::create_unnamed_file(place.c_str(), "unquil-");
    if (file.spool == platform::kInvalidHandle) {
      say(kCannotSpoolText + shown(place) + reason() + "\n");
      if (handle != platform::kInvalidHandle) platform::close_file(handle);
      return Status::cannot_write;
    }
  } else {
    handle = platform::open_read(file.path.c_str());
  }
  if (handle == platform::kInvalidHandle) {
    say(kCannotOpenText + shown(session.input_name(input)) + reason() + "\n");
    return Status::cannot_open;
  }
  return std::nullopt;
}

// The bytes are taken where they lie in the platform's read buffer, which has the next ones read
// ahead meanwhile where a helper thread may run: the first pass is the whole restore of a run
// decoded while it is read. When the buffer has nothing to give, a read of its own tells the end
// of the file from a failure (and takes what a read that failed once may still give).
Status InputFiles::read_pieces(RestoreSession& session, std::size_t input, platform::Handle handle) {
  for (;;) {
    std::size_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(platform::read_view(handle, kPieceSize, size));
    if (!bytes) {
      const std::ptrdiff_t count = platform::read_file(handle, piece, kPieceSize);
      if (count < 0) {
        say(kCannotReadText + shown(session.input_name(input)) + reason() + "\n");
        return Status::cannot_open;
      }
      if (count == 0) return Status::restored;
      bytes = piece;
      size = static_cast<std::size_t>(count);
    } else {
      platform::consume_read(handle, size);
    }
    if (const std::optional<Status> failed = take_piece(session, input, std::span(bytes, size)))
      return *failed;
  }
}

std::optional<Status> InputFiles::take_piece(RestoreSession& session, std::size_t input,
                                             std::span<const std::uint8_t> bytes) {
  InputFile& file = files_[input];
  file.length += bytes.size();
  platform::progress_advance(bytes.size());
  if (file.spool != platform::kInvalidHandle &&
      !platform::write_file(file.spool, bytes.data(), bytes.size())) {
    say(kCannotSpoolText + shown(platform::temporary_directory()) + reason() + "\n");
    return Status::cannot_write;
  }
  session.feed(input, bytes);
  return std::nullopt;
}

// A line of 48 bytes takes 66 characters at least, 70 with its number, and a volume's header and
// trailer come on top: the inputs' bytes times 48 / 70, less those lines and a block, fall short
// of what the lines restore to unless the inputs hold other things too (then the reserve is given
// back), or the run is packed (then the restored bytes are more).
std::uint64_t restored_bytes_below(std::uint64_t input_bytes, std::size_t volumes) {
  const std::uint64_t lines = input_bytes / 70;
  const std::uint64_t margin = 4096 + 128 * volumes;
  return lines * 48 > margin ? lines * 48 - margin : 0;
}

std::uint64_t InputFiles::restored_length_below(const RunReport& run) const {
  std::vector<std::size_t> inputs;
  for (const RunVolume& volume : run.volumes) {
    if (std::find(inputs.begin(), inputs.end(), volume.input) == inputs.end()) inputs.push_back(volume.input);
  }
  std::uint64_t bytes = 0;
  for (std::size_t input : inputs) bytes += files_[input].length;
  return restored_bytes_below(bytes, run.volumes.size());
}

// ---- the second pass --------------------------------------------------------------------------

void VolumeReader::close() {
  if (open_ && handle_ != platform::kInvalidHandle && !files_[*open_].standard_input)
    platform::close_file(handle_);
  open_.reset();
  handle_ = platform::kInvalidHandle;
  position_.reset();
}

ReadResult VolumeReader::read(std::size_t input, std::uint64_t offset, std::span<std::uint8_t> into) {
  if (open_ != input) {
    close();
    const InputFile& file = files_[input];
    handle_ = file.standard_input ? file.spool : platform::open_read(file.path.c_str());
    if (handle_ == platform::kInvalidHandle) return {0, ReadFailure::cannot_open};
    open_ = input;
  }
  if (position_ != offset) {
    position_.reset();
    if (!platform::seek_file(handle_, offset)) return {0, ReadFailure::cannot_read};
    position_ = offset;
  }
  const std::ptrdiff_t count = platform::read_file(handle_, into.data(), into.size());
  // A read that fails ends what can be read there, as the end of the file does: the volume then
  // lacks lines, which the session reports.
  if (count <= 0) {
    if (count < 0) position_.reset();
    return {0, ReadFailure::none};
  }
  *position_ += static_cast<std::uint64_t>(count);
  platform::progress_advance(static_cast<std::uint64_t>(count));
  return {static_cast<std::size_t>(count), ReadFailure::none};
}

// ---- comparing files --------------------------------------------------------------------------

bool same_bytes(const std::string& a, const std::string& b) {
  const platform::Handle first = platform::open_read(a.c_str());
  const platform::Handle second = platform::open_read(b.c_str());
  bool same = first != platform::kInvalidHandle && second != platform::kInvalidHandle;
  while (same) {
    const std::ptrdiff_t n = platform::read_file(first, piece, kPieceSize);
    const std::ptrdiff_t m = platform::read_file(second, other_piece, kPieceSize);
    if (n < 0 || n != m || std::memcmp(piece, other_piece, static_cast<std::size_t>(n)) != 0) same = false;
    if (n <= 0) break;
  }
  if (first != platform::kInvalidHandle) platform::close_file(first);
  if (second != platform::kInvalidHandle) platform::close_file(second);
  return same;
}

}  // namespace quil::unquil
