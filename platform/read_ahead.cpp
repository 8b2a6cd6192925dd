// Read-ahead: when a read through a slot's buffer fills it, a helper thread reads the next
// buffer's worth into the slot's spare while the program works through the first, so that the
// kernel's copying overlaps with the program's work. The file is read in the same order and in
// the same pieces as without it. One read is in flight at a time, for all slots together; until
// it is taken, nothing else touches that file, and a failed read is reported when the program
// reaches the bytes it would have given.
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform_internal.h"

namespace quil::platform {
namespace {

class ReadAhead {
 public:
  // Once the read in flight, if any, is done.
  bool start(Slot& slot) {
    std::unique_lock lock(mutex_);
    if (!running_) {
      if (unavailable_ || !read_ahead_wanted()) return false;
      try {
        std::thread([this] { run(); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
        unavailable_ = true;
        return false;
      }
    }
    done_.wait(lock, [this] { return job_ == nullptr; });
    job_ = &slot;
    slot.ahead = true;
    work_.notify_one();
    return true;
  }

  ssize_t take(Slot& slot) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this, &slot] { return job_ != &slot; });
    slot.ahead = false;
    return slot.ahead_result;
  }

 private:
  [[noreturn]] void run() {
    block_signals_in_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return job_ != nullptr; });
      Slot* slot = job_;
      const int fd = slot->fd;
      char* data = slot->spare;
      lock.unlock();
      const ssize_t n = read_raw(fd, data, kReadBufferSize);
      const int error = n < 0 ? errno : 0;
      lock.lock();
      slot->ahead_result = n;
      slot->ahead_error = error;
      job_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  bool running_ = false;      // the helper thread exists (main thread only)
  bool unavailable_ = false;  // it could not be started
  Slot* job_ = nullptr;       // the slot whose read is in flight
};

// Made once and never destroyed: the helper thread waits on it until the process ends.
ReadAhead& the_read_ahead = *new ReadAhead;

}  // namespace

bool start_read_ahead(Slot& slot) { return the_read_ahead.start(slot); }

ssize_t take_read_ahead(Slot& slot) { return the_read_ahead.take(slot); }

}  // namespace quil::platform
