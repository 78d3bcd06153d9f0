#pragma once
// A bounded queue of event batches between one producer thread and one consumer thread. The
// batches belong to the queue and go round: the producer fills a free one and pushes it, the
// consumer reads the oldest ready one and gives it back, so nothing is allocated once every
// batch has grown to its working size. Neither side takes a lock while the other keeps up; a
// side that has to wait sleeps until half the queue is ready for it (or an urgent push, the
// end, or a quit), so the two threads wake each other about twice per round of the queue
// rather than once per batch.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/event_batch.hpp"

namespace vantrel {

class BatchQueue {
 public:
  BatchQueue(size_t batches, bool segments) : half_(batches / 2 ? batches / 2 : 1) {
    slots_.reserve(batches);
    for (size_t i = 0; i < batches; ++i) slots_.emplace_back(segments);
  }
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // Producer: the batch to fill next, cleared; waits while the consumer holds every batch.
  // Nothing once the consumer has quit.
  EventBatch* free_batch() {
    const uint64_t h = head_.load();
    if (h - tail_.load() >= slots_.size()) {
      std::unique_lock lock(mu_);
      producer_asleep_ = true;
      cv_.wait(lock, [&] { return quit_.load() || h - tail_.load() < slots_.size(); });
      producer_asleep_ = false;
    }
    if (quit_.load()) return nullptr;
    EventBatch& b = slots_[h % slots_.size()];
    b.clear();
    return &b;
  }
  // Producer: the batch of the last free_batch is ready. `urgent`: the consumer is to see it
  // now, since no batch follows soon (the producer is about to wait for the recording's time).
  void push(bool urgent = false) {
    const uint64_t h = head_.load() + 1;
    head_.store(h);
    if (consumer_asleep_.load() && (urgent || h - tail_.load() >= half_)) wake();
  }
  // Producer: no batch follows.
  void finish() {
    finished_.store(true);
    wake();
  }

  // Consumer: the oldest ready batch; waits while there is none. Nothing once the producer has
  // finished and every batch has been read.
  const EventBatch* ready_batch() {
    const uint64_t t = tail_.load();
    if (head_.load() == t) {
      std::unique_lock lock(mu_);
      consumer_asleep_ = true;
      cv_.wait(lock, [&] {
        const uint64_t ready = head_.load() - t;
        return finished_.load() || ready >= half_ || (ready > 0 && urgent_ready());
      });
      consumer_asleep_ = false;
      if (head_.load() == t) return nullptr;
    }
    return &slots_[t % slots_.size()];
  }
  // Consumer: done with the batch of the last ready_batch.
  void pop() {
    const uint64_t t = tail_.load() + 1;
    tail_.store(t);
    if (producer_asleep_.load() && head_.load() - t <= half_) wake();
  }
  // Consumer: stops taking batches; the producer's next free_batch gives nothing.
  void quit() {
    quit_.store(true);
    wake();
  }

 private:
  void wake() {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  // Under mu_: a wake came (an urgent push) since the consumer last looked.
  bool urgent_ready() {
    const bool w = woken_;
    woken_ = false;
    return w;
  }

  std::vector<EventBatch> slots_;
  const size_t half_;
  std::atomic<uint64_t> head_{0};  // batches pushed
  std::atomic<uint64_t> tail_{0};  // batches given back
  std::atomic<bool> finished_{false};
  std::atomic<bool> quit_{false};
  std::atomic<bool> consumer_asleep_{false};
  std::atomic<bool> producer_asleep_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;  // under mu_
};

}  // namespace vantrel
