/*
 * Lets one thread fill buffers while a background thread writes them to fd_ in order. acquire()
 * waits for a free slot, and submit() records its offset and length and advances head_. run()
 * writes the slots from tail_ to head_ with pwrite, releasing the lock during each write. The
 * first error is kept and the jobs after it are skipped.
 */
#include "ring_writer.h"

#include <unistd.h>

#include <cerrno>

namespace standin {

RingWriter::RingWriter(int fd, size_t slot_size, int slots)
    : fd_(fd), slot_size_(slot_size), bufs_(size_t(slots), std::vector<char>(slot_size)), jobs_(size_t(slots)) {
  thread_ = std::thread([this] { run(); });
}

RingWriter::~RingWriter() {
  {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [&] { return tail_ == head_; });
    stop_ = true;
    cv_.notify_all();
  }
  thread_.join();
}

char* RingWriter::acquire() {
  std::unique_lock<std::mutex> g(mu_);
  // head_ - tail_ counts slots submitted but not yet written. With 4 slots all pending, this waits
  // for run() to finish one.
  cv_.wait(g, [&] { return head_ - tail_ < bufs_.size(); });
  return bufs_[head_ % bufs_.size()].data();
}

void RingWriter::submit(uint64_t offset, size_t n) {
  std::lock_guard<std::mutex> g(mu_);
  jobs_[head_ % bufs_.size()] = {offset, n};
  ++head_;
  cv_.notify_all();
}

bool RingWriter::drain() {
  std::unique_lock<std::mutex> g(mu_);
  cv_.wait(g, [&] { return tail_ == head_; });
  return error_ == 0;
}

bool RingWriter::failed() {
  std::lock_guard<std::mutex> g(mu_);
  return error_ != 0;
}

int RingWriter::error() {
  std::lock_guard<std::mutex> g(mu_);
  return error_;
}

void RingWriter::run() {
  std::unique_lock<std::mutex> g(mu_);
  for (;;) {
    cv_.wait(g, [&] { return tail_ < head_ || stop_; });
    // Reached only when stop_ is set and every submitted slot has been written.
    if (tail_ == head_) return;
    size_t slot = tail_ % bufs_.size();
    Job job = jobs_[slot];
    bool skip = error_ != 0;  // after a failure the rest is not written
    g.unlock();
    int err = 0;
    if (!skip) {
      const char* p = bufs_[slot].data();
      size_t left = job.n;
      uint64_t off = job.offset;
      while (left > 0) {
        ssize_t w = ::pwrite(fd_, p, left, off_t(off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          // A pwrite that writes 0 bytes is treated as a full disk.
          err = w == 0 ? ENOSPC : errno;
          break;
        }
        p += w;
        left -= size_t(w);
        off += uint64_t(w);
      }
    }
    g.lock();
    if (err && !error_) error_ = err;
    ++tail_;
    cv_.notify_all();
  }
}

}  // namespace standin
