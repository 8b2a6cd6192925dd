// The end of the process and the clean-up registry. The terminating signals' guard does the same
// clean-up as exit_process, from a signal handler: everything it touches is static storage, and
// every change to it happens with those signals held back.
#include "platform/process.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform_internal.h"

namespace quil::platform {
namespace {

constexpr std::array kTerminatingSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The names live in one pool of static storage, appended as they come, so that a signal handler
// can walk them without allocating and a run of a thousand volumes touches only the bytes it
// uses. Once no name is armed, the pool starts again from its beginning.
constexpr int kCleanupSlots = 4096;
constexpr std::size_t kCleanupPool = 1 << 20;
char cleanup_pool[kCleanupPool];
std::size_t cleanup_pool_used = 0;
std::uint32_t cleanup_offset[kCleanupSlots];
volatile sig_atomic_t cleanup_armed[kCleanupSlots];
volatile sig_atomic_t cleanup_count = 0;  // slots handed out since the pool last started again
int cleanup_live = 0;                     // of them, still armed

bool is_armed(CleanupToken token) { return token >= 0 && token < cleanup_count && cleanup_armed[token]; }

void remove_cleanup_files_now() {
  for (int i = 0; i < cleanup_count; ++i) {
    if (cleanup_armed[i]) {
      cleanup_armed[i] = 0;
      ::unlink(cleanup_pool + cleanup_offset[i]);
    }
  }
}

// What must happen however the process ends.
void clean_up_for_exit() {
  restore_terminal_now();
  progress_erase_now();
  console_flush_now();
  remove_cleanup_files_now();
}

void on_terminating_signal(int signal_number) {
  clean_up_for_exit();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

// ---- the end of the process ---------------------------------------------------------------------

void exit_process(int status) {
  clean_up_for_exit();
  std::_Exit(status & 0xFF);
}

void install_exit_guards() {
  for (const int signal_number : kTerminatingSignals) {
    struct sigaction action {};
    action.sa_handler = on_terminating_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : kTerminatingSignals) sigaddset(&held, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void block_signals_in_this_thread() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// ---- the clean-up registry ----------------------------------------------------------------------

CleanupToken arm_cleanup(const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  if (cleanup_count == kCleanupSlots || cleanup_pool_used + size > kCleanupPool) return kNoCleanup;
  const int token = cleanup_count;
  std::memcpy(cleanup_pool + cleanup_pool_used, name, size);
  cleanup_offset[token] = static_cast<std::uint32_t>(cleanup_pool_used);
  cleanup_pool_used += size;
  cleanup_armed[token] = 1;
  cleanup_count = token + 1;
  ++cleanup_live;
  return token;
}

void disarm_cleanup(CleanupToken token) {
  if (!is_armed(token)) return;
  cleanup_armed[token] = 0;
  if (--cleanup_live == 0) {
    cleanup_count = 0;
    cleanup_pool_used = 0;
  }
}

void release_cleanup_file(CleanupToken token) {
  SignalsHeld held;
  disarm_cleanup(token);
}

void remove_registered_file(CleanupToken token) {
  SignalsHeld held;
  if (!is_armed(token)) return;
  ::unlink(cleanup_pool + cleanup_offset[token]);
  disarm_cleanup(token);
}

}  // namespace quil::platform
