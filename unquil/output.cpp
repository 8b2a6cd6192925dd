/*
 * Collects the restored bytes in an unnamed file, a spool or standard output itself, and gives
 * them their final place when place() is called. An open call sets output_ and, for spooled
 * standard output, spool_ as well; the writing calls go to sink(), which prefers the spool.
 * place() then copies the spool on or names the file, and leaves output_ closed either way. drop()
 * resets what it closes, so a failure path and the destructor can both run it.
 */
#include "output.h"

#include "console.h"
#include "input_files.h"
#include "restore/file_names.h"
#include "restore/status.h"

namespace quil::unquil {
namespace {

constexpr char kStandardOutputName[] = "standard output";

RunOutcome failed(std::string what) { return RunOutcome{Status::cannot_write, std::move(what)}; }

}  // namespace

std::optional<RunOutcome> Output::open_standard_output(bool spooled) {
  target_ = kStandardOutputName;
  output_ = platform::standard_output_handle();
  if (output_ == platform::kInvalidHandle) {
    say(kCannotCreateText + target_ + reason() + "\n");
    return failed("cannot be written");
  }
  // Without a spool sink() falls back to output_, so the bytes go out as they come and streams()
  // is true.
  if (!spooled) return std::nullopt;
  const std::string place = platform::temporary_directory();
  spool_ = platform::create_unnamed_file(place.c_str(), "unquil-");
  if (spool_ == platform::kInvalidHandle) {
    say(kCannotSpoolText + shown(place) + reason() + "\n");
    // Closes standard output again, so that is_open() is false after this failure.
    drop();
    return failed("cannot be written");
  }
  return std::nullopt;
}

// Prints nothing itself: open_file words the failure, open_file_quietly only passes on that there
// was one.
Output::OpenFailure Output::create_file(const std::string& name) {
  std::string directory;
  if (options_.directory) {
    directory = *options_.directory;
    if (!platform::is_directory(directory.c_str())) return OpenFailure::no_directory;
    // A directory "out" and a name "a.txt" give "out/a.txt"; one that already ends in a separator
    // gets no second.
    if (directory.back() != '/' && directory.back() != '\\') directory += '/';
  }
  name_ = name;
  target_ = directory + name;
  // Tells of a taken name before any decoding is done; name_the_file still has to cope with one
  // that turns up later.
  if (!options_.replace && platform::path_exists(target_.c_str())) return OpenFailure::exists;
  output_ = platform::create_unnamed_file(directory.c_str(), "UNQUIL");
  if (output_ == platform::kInvalidHandle) return OpenFailure::cannot_create;
  return OpenFailure::none;
}

std::optional<RunOutcome> Output::open_file(const std::string& name) {
  switch (create_file(name)) {
    case OpenFailure::none: return std::nullopt;
    case OpenFailure::no_directory:
      say(kNoDirectoryText + shown(*options_.directory) + "\n");
      return failed("the output directory is missing");
    case OpenFailure::exists:
      say(kExistsText + shown(target_) + " (give /Y to replace it)\n");
      return failed(shown(target_) + " exists");
    case OpenFailure::cannot_create:
      say(kCannotCreateText + shown(target_) + reason() + "\n");
      return failed("cannot be created");
  }
  return failed("cannot be created");
}

bool Output::open_file_quietly(const std::string& name) { return create_file(name) == OpenFailure::none; }

bool Output::write(std::span<const std::uint8_t> bytes) {
  return sink() == platform::kInvalidHandle || platform::write_file(sink(), bytes.data(), bytes.size());
}

void Output::expect(std::uint64_t size) {
  if (sink() != platform::kInvalidHandle) platform::reserve_file(sink(), size);
}

std::span<std::uint8_t> Output::room() {
  if (sink() == platform::kInvalidHandle) return {};
  std::size_t size = 0;
  void* at = platform::write_room(sink(), size);
  // No room from the platform looks the same to the caller as nothing being open: an empty span.
  if (!at) return {};
  return std::span<std::uint8_t>(static_cast<std::uint8_t*>(at), size);
}

// Must follow a room() that gave space, as the sink is not tested for being open here.
bool Output::commit(std::size_t count) { return platform::commit_write(sink(), count); }

bool Output::flush() { return sink() == platform::kInvalidHandle || platform::flush_file(sink()); }

bool Output::streams() const {
  return options_.to_standard_output && spool_ == platform::kInvalidHandle &&
         output_ != platform::kInvalidHandle;
}

void Output::drop() {
  if (spool_ != platform::kInvalidHandle) platform::close_file(spool_);
  if (output_ != platform::kInvalidHandle) platform::close_file(output_);
  // Reset so that a second drop(), at the latest the destructor's, does not close a handle twice.
  spool_ = output_ = platform::kInvalidHandle;
  // Registered as the program's own when it was named, so this removes nobody else's file.
  if (held_ != platform::kNoCleanup) platform::remove_registered_file(held_);
  held_ = platform::kNoCleanup;
}

std::optional<RunOutcome> Output::place(bool held) {
  return options_.to_standard_output ? copy_spool_to_standard_output() : name_the_file(held);
}

void Output::keep() {
  platform::release_cleanup_file(held_);
  // With the token cleared, a later drop() no longer removes the file.
  held_ = platform::kNoCleanup;
}

RunOutcome Output::cannot_write(const std::string& why) {
  say(kCannotWriteText + shown(target_) + why + "\n");
  return failed("cannot be written");
}

RunOutcome Output::write_failed() {
  // Fetched before drop(), whose own system calls could replace the last error.
  const std::string why = reason();
  drop();
  return cannot_write(why);
}

// The spool, now known to be whole, goes to standard output.
std::optional<RunOutcome> Output::copy_spool_to_standard_output() {
  // Stays true without a spool: the bytes are already in standard output, which then just needs
  // closing.
  bool copied = true;
  if (spool_ != platform::kInvalidHandle) {
    const std::span<std::uint8_t> piece = shared_piece();
    // Writing left the spool's position at its end, so the copy has to go back to the start.
    copied = platform::seek_file(spool_, 0);
    while (copied) {
      const std::ptrdiff_t n = platform::read_file(spool_, piece.data(), piece.size());
      if (n <= 0) {
        // A count of 0 is the end of the spool, a negative one a failed read.
        copied = n == 0;
        break;
      }
      copied = platform::write_file(output_, piece.data(), static_cast<std::size_t>(n));
    }
  }
  // The close comes first in the condition so that it also runs after a failed copy; its own
  // failure counts, as buffered bytes may be written only then.
  copied = platform::close_file(output_) && copied;
  output_ = platform::kInvalidHandle;
  const std::string why = reason();
  drop();
  if (!copied) return cannot_write(why);
  return std::nullopt;
}

// Without /Y the name is taken only where no entry has it, also one that appeared since the check
// before the restore.
std::optional<RunOutcome> Output::name_the_file(bool held) {
  platform::CleanupToken cleanup = platform::kNoCleanup;
  const platform::Replace mode = options_.replace ? platform::Replace::always : platform::Replace::never;
  if (!platform::name_file(output_, target_.c_str(), mode, &cleanup)) {
    const std::string why = reason();
    const bool exists = !options_.replace && platform::path_exists(target_.c_str());
    drop();
    if (exists) {
      say(kExistsText + shown(target_) + " (give /Y to replace it)\n");
    } else {
      say(kCannotCreateText + shown(target_) + why + "\n");
    }
    return failed("cannot be created");
  }
  // The file bears its name already, so when the close fails it has to be deleted by that name.
  // Its registration is released after the deletion, not before.
  const bool closed = platform::close_file(output_);
  output_ = platform::kInvalidHandle;
  if (!closed) {
    const std::string why = reason();
    platform::delete_file(target_.c_str());
    platform::release_cleanup_file(cleanup);
    return cannot_write(why);
  }
  if (held) {
    held_ = cleanup;
  } else {
    platform::release_cleanup_file(cleanup);
  }
  return std::nullopt;
}

}  // namespace quil::unquil
