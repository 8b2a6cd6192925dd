// Read-ahead: when a read through a slot's buffer fills it, a helper thread reads on into the
// slot's other read buffers, up to three ahead, while the program works through the first, so
// that the kernel's copying overlaps with the program's work and the program seldom waits for it.
// The file is read in the same order and in the same pieces as without it; the read-ahead ends
// with a piece that was not read full (the end of the file, or a read that failed, which is
// reported when the program reaches the bytes it would have given). One thread reads for all
// slots, a piece at a time; until the program stops a slot's read-ahead, nothing else touches
// that file.
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform_internal.h"

namespace quil::platform {
namespace {

class ReadAhead {
 public:
  bool start(Slot& slot) {
    std::lock_guard lock(mutex_);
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
    slot.ahead = true;
    slot.filled = 0;
    slot.filling = slot.last_read = slot.cancelled = false;
    slots_.push_back(&slot);
    work_.notify_one();
    return true;
  }

  ssize_t take(Slot& slot, int& error) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&slot] { return slot.filled > 0; });
    slot.in_use = (slot.in_use + 1) % kReadRing;
    --slot.filled;
    const ssize_t result = slot.results[slot.in_use];
    error = slot.errors[slot.in_use];
    if (slot.filled == 0 && slot.last_read) {
      forget(slot);
    } else {
      work_.notify_one();  // a buffer is free again
    }
    return result;
  }

  ssize_t stop(Slot& slot) {
    std::unique_lock lock(mutex_);
    slot.cancelled = true;
    done_.wait(lock, [&slot] { return !slot.filling; });
    ssize_t unread = 0;
    for (std::size_t k = 1; k <= slot.filled; ++k) {
      const ssize_t n = slot.results[(slot.in_use + k) % kReadRing];
      if (n > 0) unread += n;
    }
    slot.filled = 0;
    forget(slot);
    return unread;
  }

 private:
  void forget(Slot& slot) {
    slot.ahead = false;
    std::erase(slots_, &slot);
  }

  // A slot with a buffer to read into, or nullptr; taken in turn.
  Slot* next_job() {
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      Slot* slot = slots_[(turn_ + k) % slots_.size()];
      if (!slot->cancelled && !slot->last_read && !slot->filling && slot->filled + 1 < kReadRing) {
        turn_ = (turn_ + k + 1) % slots_.size();
        return slot;
      }
    }
    return nullptr;
  }

  [[noreturn]] void run() {
    block_signals_in_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
      Slot* slot;
      work_.wait(lock, [this, &slot] { return (slot = next_job()) != nullptr; });
      const std::size_t piece = (slot->in_use + slot->filled + 1) % kReadRing;
      const int fd = slot->fd;
      char* data = slot->ring[piece];
      slot->filling = true;
      lock.unlock();
      const ssize_t n = read_raw(fd, data, kReadBufferSize);
      const int error = n < 0 ? errno : 0;
      lock.lock();
      slot->results[piece] = n;
      slot->errors[piece] = error;
      slot->filling = false;
      ++slot->filled;
      if (n != static_cast<ssize_t>(kReadBufferSize)) slot->last_read = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  bool running_ = false;      // the helper thread exists
  bool unavailable_ = false;  // it could not be started
  std::vector<Slot*> slots_;  // the slots read ahead for
  std::size_t turn_ = 0;
};

// Made once and never destroyed: the helper thread waits on it until the process ends.
ReadAhead& the_read_ahead = *new ReadAhead;

}  // namespace

bool start_read_ahead(Slot& slot) { return the_read_ahead.start(slot); }

ssize_t take_read_ahead(Slot& slot, int& error) { return the_read_ahead.take(slot, error); }

ssize_t stop_read_ahead(Slot& slot) { return the_read_ahead.stop(slot); }

}  // namespace quil::platform
