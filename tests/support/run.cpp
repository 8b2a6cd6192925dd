/*
 * Starts a program in a forked child, on pipes or in a pseudo-terminal, and gathers its output and
 * how it ended. run sets up the descriptors and forks; the child goes on into exec_child, while
 * the parent stays in finish, whose poll loop feeds input, collects output, sends the requested
 * signal and enforces the timeout before it reaps the child. The rest gives tests scratch
 * directories, whole-file reads and writes, repeatable data and the expected banner.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quil::test {
namespace {

// The pointers borrow the strings' buffers, so `arguments` must outlive the result; execv needs
// the closing null.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs only in the child. It leaves by _exit so that the copied test process runs no exit handlers
// and flushes no inherited buffers; 125, 126 and 127 tell which step failed.
[[noreturn]] void exec_child(const std::string& program, std::vector<std::string> arguments,
                             const RunOptions& options) {
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) _exit(126);
  // Both the ignored signal and the limit survive execv, so they hold for the program itself.
  if (options.file_size_limit != 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  std::vector<char*> argv = argv_of(arguments);
  ::execv(program.c_str(), argv.data());
  _exit(127);
}

RunResult finish(pid_t pid, int out_fd, int err_fd, int in_fd, const std::string& input,
                 const RunOptions& options) {
  // Only ever the id of a child that a fork gave: kill(-1, ...) would signal every process.
  if (pid <= 0) throw std::logic_error("no child to run");
  RunResult result;
  std::size_t sent = 0;
  // With nothing to send, closing the pipe now is what gives the child end of input. In a terminal
  // this descriptor is also the one read from, so it stays open.
  if (in_fd >= 0 && input.empty() && !options.terminal) {
    ::close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true;
  bool err_open = err_fd >= 0;
  bool signalled = false;
  const int terminal_fd = options.terminal ? out_fd : -1;
  while (out_open || err_open) {
    // After the kill the loop is left at once, and the waitpid below reports SIGKILL in
    // result.signal.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (!signalled && ((options.signal_when && options.signal_when(result.output, terminal_fd)) ||
                       (options.signal_when_child && options.signal_when_child(pid)))) {
      ::kill(pid, options.signal_to_send);
      signalled = true;
    }
    const bool may_type =
        options.type_after.empty() || result.output.find(options.type_after) != std::string::npos;
    const bool typing = in_fd >= 0 && sent < input.size() && may_type;
    // poll skips entries whose descriptor is -1 and clears their revents, so closed streams and
    // held-back input drop out without reindexing.
    pollfd fds[3] = {{out_open ? out_fd : -1, POLLIN, 0},
                     {err_open ? err_fd : -1, POLLIN, 0},
                     {typing ? in_fd : -1, POLLOUT, 0}};
    // A condition on files can come true without any output: it is asked often, so that a
    // child that is quick about its work is still caught in the middle of it.
    const int wait_ms = (options.signal_when || options.signal_when_child) && !signalled ? 1 : 100;
    // An interrupted poll is simply retried; the deadline still bounds the loop.
    if (::poll(fds, 3, wait_ms) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      // A closed pipe may report POLLHUP without POLLIN, and only the read that follows marks the
      // stream as ended.
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      // A read error counts as the end too: on Linux a pty master fails with EIO once the other
      // side is closed.
      if (n <= 0)
        (k == 0 ? out_open : err_open) = false;
      else
        (k == 0 ? result.output : result.errors).append(buffer, static_cast<std::size_t>(n));
    }
    if (typing && (fds[2].revents & POLLOUT)) {
      // In a terminal, keys arrive one at a time, as typed.
      std::size_t piece = options.terminal ? 1 : input.size() - sent;
      ssize_t n = ::write(in_fd, input.data() + sent, piece);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (options.terminal) ::usleep(2000);
      // Closing after the last byte signals end of input; a failed write means the child no longer
      // reads.
      if (!options.terminal && (n <= 0 || sent == input.size())) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only one of the two applies, so the other field keeps its default.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (options.terminal && options.after_exit) options.after_exit(out_fd);
  ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  // In a terminal both names hold the same descriptor, already closed above.
  if (in_fd >= 0 && in_fd != out_fd) ::close(in_fd);
  return result;
}

}  // namespace

bool pty_available() {
  static const bool available = [] {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    ::close(slave);
    ::close(master);
    return true;
  }();
  return available;
}

// SIGPIPE is ignored in the test process, so writing to a child that has already quit fails
// instead of ending the tests.
RunResult run(const std::string& program, const std::vector<std::string>& arguments,
              const RunOptions& options) {
  std::vector<std::string> args = arguments;
  args.insert(args.begin(), program);
  ::signal(SIGPIPE, SIG_IGN);
  if (options.terminal) {
    int master = -1;
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    // The child's three standard streams are all the terminal, hence one master for reading and
    // writing and no separate error descriptor.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) exec_child(program, args, options);
    return finish(pid, master, -1, master, options.input, options);
  }
  // The -1 pair marks errors as not captured, and later closes test for it.
  int out_pipe[2], in_pipe[2], err_pipe[2] = {-1, -1};
  if (::pipe(out_pipe) != 0 || ::pipe(in_pipe) != 0 || (options.capture_errors && ::pipe(err_pipe) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    if (options.capture_errors) ::dup2(err_pipe[1], STDERR_FILENO);
    // The child must drop the originals: holding in_pipe[1] would keep its own standard input from
    // ever ending.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    exec_child(program, args, options);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // A write end left open in the parent would keep finish from seeing the stream end.
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  return finish(pid, out_pipe[0], err_pipe[0], in_pipe[1], options.input, options);
}

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the X's in place, so the pattern then holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "quil-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  // An empty file sets failbit on `bytes` here, but str() still gives the empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // The standard fixes mt19937's sequence, so a seed gives the same bytes with every library.
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string packable_text(std::size_t size, unsigned seed) {
  static const std::string words[] = {"volume ", "line ", "restore ", "packed ", "the ", "of ", "\r\n"};
  std::string text;
  unsigned state = seed;
  while (text.size() < size) {
    // Unsigned wrap-around is intended. Seed 1 gives 1103527590, whose upper half 16838 leaves 3
    // modulo 7: "packed ".
    state = state * 1103515245 + 12345;
    text += words[(state >> 16) % 7];
  }
  // The cut may fall inside a word or between CR and LF.
  return text.substr(0, size);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Expects bare "\n": text already holding "\r\n" would get a second CR.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string banner() {
  return crlf(
      "         | based on algorithm by Mirvano.\n"
      "         | Usage: quil <infile> [/switches]\n\n"
      "Valid switches are: \n"
      "                    /l           LZW pack before encode\n"
      "                    /s<nnn>[k]   Split by nnn strings/Kbytes per volume\n"
      "                    /p           Crypt with password before encode\n"
      "                    /r           Don't write any markers (raw encoding)\n"
      "                    /n           Use numbering of any string of encoding\n\n");
}

}  // namespace quil::test
