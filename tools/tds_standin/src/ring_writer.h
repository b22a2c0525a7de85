// Writes buffers to a file on a thread of its own, so that reading and
// hashing the next buffers overlaps with the writing. The buffers are small
// enough to stay in the CPU cache between being filled and being written.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

class RingWriter {
 public:
  explicit RingWriter(int fd, size_t slot_size = 256 * 1024, int slots = 8);
  ~RingWriter();  // waits for queued writes
  RingWriter(const RingWriter&) = delete;
  RingWriter& operator=(const RingWriter&) = delete;

  size_t slot_size() const { return slot_size_; }
  // A free buffer of slot_size() bytes; waits while all are queued.
  char* acquire();
  // Queues the buffer from the last acquire() for writing at offset.
  void submit(uint64_t offset, size_t n);
  // Waits until everything queued is written; false when a write failed.
  bool drain();
  bool failed();
  int error();  // errno of the first failed write

 private:
  void run();
  struct Job {
    uint64_t offset = 0;
    size_t n = 0;
  };
  int fd_;
  size_t slot_size_;
  std::vector<std::vector<char>> bufs_;
  std::vector<Job> jobs_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t head_ = 0, tail_ = 0;  // submitted, written
  bool stop_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace standin
