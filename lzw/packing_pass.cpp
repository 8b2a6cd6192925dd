// The /L pass: pack the source into a temporary of the run's own and encode whichever file is
// not longer.
#include <optional>

#include "lzw/lzw.h"
#include "volume/volume.h"

namespace quil {
namespace {

constexpr char kInvokingText[] = "\nInvoking LZW compression...";
constexpr char kCannotCreateText[] = "\n\nUnable to create temp file!";
constexpr char kCannotWriteText[] = "\n\nUnable to write temp file!";
constexpr char kCannotReadText[] = "\n\nUnable to read source file: ";
constexpr char kNoMemoryText[] = "\n\nNot enough memory!";
constexpr char kNotEffectiveText[] = "\nPacking ratio is not effective, unpacking...";

constexpr int kTempFileStatus = 200;
constexpr int kReadStatus = 2;
constexpr int kMemoryStatus = 8;

// Static like the records of the original program: the dictionary block they point to lives
// until the process ends.
PackerState packer_state;
PackerIo packer_io;

// A packed file that could not be made whole is worthless: it goes, and the run ends before
// anything is encoded.
[[noreturn]] void abandon(platform::Handle packed, const char* text, const char* name, int status) {
  platform::close_file(packed);
  platform::console_write(text);
  if (name != nullptr) platform::console_write_name(name);
  platform::exit_process(status);
}

}  // namespace

void packing_pass(platform::Handle& kept_input, SwitchSet& switches, const char* source_path) {
  platform::console_write(kInvokingText);
  // The packed file is the run's own: made where no existing file can be it, so that nothing
  // stands in its way and it takes nothing with it, and gone as soon as it is closed, however the
  // run ends (unnamed where the file system allows it, else under a fresh name that the run
  // removes).
  const platform::Handle packed = platform::create_unnamed_file("", kOwnFilePrefix);
  if (packed == platform::kInvalidHandle) {
    platform::console_write(kCannotCreateText);
    platform::exit_process(kTempFileStatus);
  }

  packer_io.source_handle = kept_input;
  packer_io.packed_handle = packed;
  if (!lzw_pack(packer_state, packer_io)) abandon(packed, kNoMemoryText, nullptr, kMemoryStatus);
  if (packer_io.read_failed) abandon(packed, kCannotReadText, source_path, kReadStatus);
  if (packer_io.write_failed) abandon(packed, kCannotWriteText, nullptr, kTempFileStatus);

  // True lengths: a signed 32-bit comparison would keep a packed file "shorter" than a source of
  // 2 GiB or more that it is in fact longer than.
  const std::optional<std::uint64_t> packed_length = platform::file_length(packed);
  if (!packed_length) abandon(packed, kCannotWriteText, nullptr, kTempFileStatus);
  const std::optional<std::uint64_t> source_length = platform::file_length(kept_input);
  if (!source_length) abandon(packed, kCannotReadText, source_path, kReadStatus);

  if (*packed_length > *source_length) {
    platform::console_write(kNotEffectiveText);
    switches.pack_on = 0;
    platform::close_file(packed);
  } else {
    platform::close_file(kept_input);
    kept_input = packed;
  }
  platform::seek_file(kept_input, 0);
}

}  // namespace quil
