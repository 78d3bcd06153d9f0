#pragma once
// A bounded queue of event batches between one producer thread and one consumer thread. The
// batches belong to the queue and go round: the producer fills a free one and pushes it, the
// consumer reads the oldest ready one and gives it back, so nothing is allocated once every
// batch has grown to its working size.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/event_batch.hpp"

namespace vantrel {

class BatchQueue {
 public:
  BatchQueue(size_t batches, bool segments) {
    slots_.reserve(batches);
    for (size_t i = 0; i < batches; ++i) slots_.emplace_back(segments);
  }
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // Producer: the batch to fill next, cleared; waits while the consumer holds every batch.
  // Nothing once the consumer has quit.
  EventBatch* free_batch() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quit_ || head_ - tail_ < slots_.size(); });
    if (quit_) return nullptr;
    EventBatch& b = slots_[head_ % slots_.size()];
    b.clear();
    return &b;
  }
  // Producer: the batch of the last free_batch is ready.
  void push() {
    {
      std::lock_guard lock(mu_);
      ++head_;
    }
    cv_.notify_all();
  }
  // Producer: no batch follows.
  void finish() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
  }

  // Consumer: the oldest ready batch; waits while there is none. Nothing once the producer has
  // finished and every batch has been read.
  const EventBatch* ready_batch() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return finished_ || head_ != tail_; });
    if (head_ == tail_) return nullptr;
    return &slots_[tail_ % slots_.size()];
  }
  // Consumer: done with the batch of the last ready_batch.
  void pop() {
    {
      std::lock_guard lock(mu_);
      ++tail_;
    }
    cv_.notify_all();
  }
  // Consumer: stops taking batches; the producer's next free_batch gives nothing.
  void quit() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::vector<EventBatch> slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t head_ = 0;  // batches pushed
  uint64_t tail_ = 0;  // batches given back
  bool finished_ = false;
  bool quit_ = false;
};

}  // namespace vantrel
