// The tool's inputs as files: the first pass reads each into the session, the second pass reads
// them again through a reader; standard input is kept in a spool for that. Every byte read counts
// for the progress line (platform/progress.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "restore/session.h"
#include "restore/status.h"

namespace quil::unquil {

// The size of the tool's reads: one this large goes from the kernel straight into the caller's
// buffer, without a copy through the platform's.
inline constexpr std::size_t kPieceSize = 1 << 18;

struct InputFile {
  std::string path;  // to open it by; empty for standard input
  bool standard_input = false;
  // Standard input's bytes, kept for the second pass.
  platform::Handle spool = platform::kInvalidHandle;
  std::uint64_t length = 0;  // the bytes the first pass read
};

// The files by the session's input index; closes the spool.
class InputFiles {
 public:
  InputFiles() = default;
  InputFiles(const InputFiles&) = delete;
  InputFiles& operator=(const InputFiles&) = delete;
  ~InputFiles();

  void add(InputFile file) { files_.push_back(std::move(file)); }
  const InputFile& operator[](std::size_t input) const { return files_[input]; }
  // At most the bytes that the volumes of `run` restore to, by the length of the inputs that
  // hold them, for the output to make room ahead.
  std::uint64_t restored_length_below(const RunReport& run) const;
  bool has_standard_input() const;
  // The input's size in bytes, for the progress line; nothing for standard input before its
  // first pass, and for a file that cannot be told.
  std::optional<std::uint64_t> size(std::size_t input) const;

  // The first pass over one input: its bytes into the session, and standard input's into its
  // spool on the way. Prints why and gives the status when it cannot be read.
  Status read_into(RestoreSession& session, std::size_t input);

 private:
  std::optional<Status> open(RestoreSession& session, std::size_t input, platform::Handle& handle);
  Status read_pieces(RestoreSession& session, std::size_t input, platform::Handle handle);
  // One piece of the first pass: counted, spooled for standard input, and fed to the session.
  std::optional<Status> take_piece(RestoreSession& session, std::size_t input,
                                   std::span<const std::uint8_t> bytes);

  std::vector<InputFile> files_;
};

// At most the bytes that `volumes` volumes in `input_bytes` of text restore to.
std::uint64_t restored_bytes_below(std::uint64_t input_bytes, std::size_t volumes);

// The second pass's reads: one input open at a time, as the session asks for them.
class VolumeReader {
 public:
  explicit VolumeReader(const InputFiles& files) : files_(files) {}
  VolumeReader(const VolumeReader&) = delete;
  VolumeReader& operator=(const VolumeReader&) = delete;
  ~VolumeReader() { close(); }

  ReadResult read(std::size_t input, std::uint64_t offset, std::span<std::uint8_t> into);

 private:
  void close();

  const InputFiles& files_;
  std::optional<std::size_t> open_;  // the input whose handle is open
  platform::Handle handle_ = platform::kInvalidHandle;
  std::optional<std::uint64_t> position_;  // of the handle, when known
};

// Whether two files hold the same bytes (false when either cannot be read).
bool same_bytes(const std::string& a, const std::string& b);

// The piece buffer of the tool's reads, shared by the steps that never need two at once.
std::span<std::uint8_t> shared_piece();

}  // namespace quil::unquil
