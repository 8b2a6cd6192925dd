// Where the restored bytes go. A file is made without a name (or under a temporary one) in the
// target's directory and takes the target's name only once every check has passed, so that a
// failed or interrupted restore never leaves a half-restored file under the real name. Standard
// output gets the bytes through a spool when decoding can still find damage, so that it gets the
// whole file or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "command_line.h"
#include "lzw/byte_stream.h"
#include "platform/platform.h"
#include "restore/texts.h"

namespace quil::unquil {

class Output final : public ByteSink {
 public:
  explicit Output(const Options& options) : options_(options) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() override { drop(); }

  // Each prints why and gives the run's outcome when the output cannot be made.
  std::optional<RunOutcome> open_standard_output(bool spooled);
  std::optional<RunOutcome> open_file(const std::string& name);
  // The same without a word: false where open_file would print why.
  bool open_file_quietly(const std::string& name);

  // The session's sink: takes every byte while nothing is open (a test, or damage found).
  bool write(std::span<const std::uint8_t> bytes) override;
  // About `size` bytes will be written, no fewer: room is made for them ahead.
  void expect(std::uint64_t size) override;
  // The free part of the file's write buffer (none while nothing is open).
  std::span<std::uint8_t> room() override;
  bool commit(std::size_t count) override;
  bool flush();
  // Standard output takes the bytes as they come: what it got cannot be taken back.
  bool streams() const;
  // Gives the whole file its place: its name, or standard output the spool's bytes. Prints why
  // and gives the outcome when that fails. `held`: the file gives its name up again when the
  // output is dropped before keep(), for a file that must not stay without another placed after
  // it.
  std::optional<RunOutcome> place(bool held = false);
  // A held file keeps its name.
  void keep();
  bool is_open() const { return output_ != platform::kInvalidHandle; }
  // The bytes could not all be written: lets go of the output, says so with the system's reason.
  RunOutcome write_failed();
  // Lets go of whatever has not been placed; nothing of it keeps a name.
  void drop();
  const std::string& target() const { return target_; }
  // The file's name as open_file was given it, without the output directory.
  const std::string& name() const { return name_; }

 private:
  enum class OpenFailure { none, no_directory, exists, cannot_create };
  OpenFailure create_file(const std::string& name);
  platform::Handle sink() const { return spool_ != platform::kInvalidHandle ? spool_ : output_; }
  std::optional<RunOutcome> copy_spool_to_standard_output();
  std::optional<RunOutcome> name_the_file(bool held);
  RunOutcome cannot_write(const std::string& why);

  const Options& options_;
  std::string name_;
  std::string target_;
  platform::Handle output_ = platform::kInvalidHandle;
  platform::Handle spool_ = platform::kInvalidHandle;
  platform::CleanupToken held_ = platform::kNoCleanup;  // a placed file's name until keep()
};

}  // namespace quil::unquil
