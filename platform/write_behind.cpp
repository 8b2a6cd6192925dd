// Write-behind: a full write buffer is handed to a helper thread, which passes it to the kernel
// while the program goes on filling the slot's other buffer, so that encoding and the kernel's
// copying overlap. One buffer is in flight at a time, for all slots together. Everything that
// needs a file as written (flush, seek, length, close, a switch to reading) first waits for it,
// and a failed write marks its slot failed when it is collected, so the next write, flush or
// close of that handle reports it: no failure is lost, it may only show one buffer later.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform_internal.h"

namespace quil::platform {
namespace {

class WriteBehind {
 public:
  void wait_idle() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    if (job_slot_ && job_error_ != 0) mark_failed(*job_slot_, job_error_);
    job_slot_ = nullptr;
  }

  // Without a helper thread (none could be started) the buffer is written out here and now.
  void submit(Slot& slot) {
    wait_idle();
    if (!start()) {
      write_raw(slot, slot.buffer, slot.used);
      slot.used = 0;
      return;
    }
    std::lock_guard lock(mutex_);
    job_slot_ = &slot;
    job_fd_ = slot.fd;
    job_data_ = slot.buffer;
    job_size_ = slot.used;
    job_error_ = 0;
    busy_ = true;
    std::swap(slot.buffer, slot.spare);
    slot.used = 0;
    work_.notify_one();
  }

 private:
  bool start() {
    if (state_ == State::unstarted && !write_behind_wanted()) state_ = State::unavailable;
    if (state_ == State::unstarted) {
      try {
        std::thread([this] { run(); }).detach();
        state_ = State::running;
      } catch (const std::system_error&) {
        state_ = State::unavailable;
      }
    }
    return state_ == State::running;
  }

  [[noreturn]] void run() {
    block_signals_in_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return busy_; });
      const int fd = job_fd_;
      const char* data = job_data_;
      const std::size_t size = job_size_;
      lock.unlock();
      const int error = write_all(fd, data, size);
      lock.lock();
      job_error_ = error;
      busy_ = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  enum class State { unstarted, running, unavailable };
  State state_ = State::unstarted;  // main thread only
  bool busy_ = false;               // a buffer is in flight
  Slot* job_slot_ = nullptr;        // the slot of the last buffer handed over, until collected
  int job_fd_ = -1;
  const char* job_data_ = nullptr;
  std::size_t job_size_ = 0;
  int job_error_ = 0;  // errno of the buffer's failed write, 0 when it was written
};

// Made once and never destroyed: the helper thread waits on it until the process ends.
WriteBehind& the_write_behind = *new WriteBehind;

}  // namespace

void write_behind(Slot& slot) { the_write_behind.submit(slot); }

void wait_for_write_behind() { the_write_behind.wait_idle(); }

}  // namespace quil::platform
