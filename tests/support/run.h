// Running the real binaries in a scratch directory, with or without a terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quil::test {

struct RunResult {
  int status = -1;     // exit status, or -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // everything written to standard output (and, in a pty, echoed)
  std::string errors;  // standard error, with capture_errors
};

struct RunOptions {
  std::filesystem::path directory;  // working directory; the current one when empty
  std::string input;                // bytes on standard input (a pipe), then end of input
  bool terminal = false;            // run in a pseudo-terminal; input is typed into it
  int timeout_seconds = 60;         // killed with SIGKILL after this
  // Input is held back until the output contains this text (e.g. a prompt printed once the
  // program reads its keys); empty: from the start.
  std::string type_after;
  // Child set-up for fault injection. The largest file the child may write (RLIMIT_FSIZE, with
  // SIGXFSZ ignored, so that a write past it fails as on a full disk); 0: no limit.
  std::uint64_t file_size_limit = 0;
  // Once this returns true for the output so far, the child gets `signal_to_send` (once). Asked
  // about every millisecond until then; `terminal_fd` is the pseudo-terminal's master
  // side (tcgetattr on it reads the terminal's modes), or -1 without a terminal.
  std::function<bool(const std::string& output, int terminal_fd)> signal_when;
  // The same, asked with the child's process id (to look at it in /proc).
  std::function<bool(int child_pid)> signal_when_child;
  int signal_to_send = 15;  // SIGTERM
  // In a pseudo-terminal: called with its master side once the child has ended, before it closes.
  std::function<void(int terminal_fd)> after_exit;
  // Without a terminal: standard error is collected in RunResult::errors instead of passing
  // through to the test's own (where sanitizer reports show).
  bool capture_errors = false;
};

// Whether a pseudo-terminal can be had here; tests that need one skip without it.
bool pty_available();
inline constexpr char kNoPtyReason[] = "no pseudo-terminal can be opened here (is /dev/pts mounted?)";

// Runs `program` with `arguments` (argument 0 is the program path as given). With `terminal`,
// throws when no pseudo-terminal can be had: tests check pty_available() first.
RunResult run(const std::string& program, const std::vector<std::string>& arguments,
              const RunOptions& options = {});

inline RunResult run_quil(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
  return run(QUIL_BIN, arguments, options);
}
inline RunResult run_unquil(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
  return run(UNQUIL_BIN, arguments, options);
}

// A fresh directory that is removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);
// Deterministic pseudo-random bytes.
std::string random_bytes(std::size_t size, unsigned seed);
// Deterministic text of a few words, CR LF lines, that packs well, so that /L keeps the packed file.
std::string packable_text(std::size_t size, unsigned seed);
// A text's bytes as a span, for the libraries' byte interfaces.
std::span<const std::uint8_t> bytes_of(std::string_view text);
// The banner and usage text every run of quil prints first, with CR LF line ends.
std::string banner();
// "\n" to "\r\n", as the console writes it.
std::string crlf(const std::string& text);

}  // namespace quil::test
