/*
 * Runs each job on its own thread and keeps its list node until the thread is joined. A job's end
 * is recorded under the mutex by setting its flag, lowering the running count and waking the
 * waiters. Later spawns collect the flagged nodes, and the destructor stops and joins whatever is
 * left.
 */
#include "platform/workers.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "platform/thread.hpp"

namespace vantrel {

Workers::Workers(LogFn log) : log_(std::move(log)) {}

Workers::~Workers() {
  std::list<Job> jobs;
  {
    std::lock_guard lock(mu_);
    for (Job& j : jobs_) j.thread.request_stop();
    // The joins happen outside the lock, because each ending job needs the mutex to record its
    // end; joining while holding it would deadlock.
    jobs.swap(jobs_);
  }
  for (Job& j : jobs)
    if (j.thread.joinable()) j.thread.join();
}

void Workers::spawn(std::string name, std::function<void(std::stop_token)> job) {
  std::list<Job> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      auto next = std::next(it);
      // Splicing moves the node without copying it, which is why `next` is taken beforehand.
      if (it->done) finished.splice(finished.end(), jobs_, it);
      it = next;
    }
    Job& slot = jobs_.emplace_back();
    ++running_;
    // The flag lives in the list node, which stays where it is until the job is joined.
    bool* done = &slot.done;
    // Started under the lock, so even a job that ends at once cannot set its flag before
    // `slot.thread` is assigned.
    slot.thread = start_thread(std::move(name), log_,
                               [this, done, job = std::move(job)](std::stop_token stop) {
                                 // A destructor does the recording, so it also happens when the
                                 // job throws.
                                 struct Finish {
                                   Workers* self;
                                   bool* done;
                                   ~Finish() {
                                     std::lock_guard lock(self->mu_);
                                     *done = true;
                                     --self->running_;
                                     self->cv_.notify_all();
                                   }
                                 } finish{this, done};
                                 job(std::move(stop));
                               });
  }
  // These have ended their jobs; only the threads' last steps may still be running.
  for (Job& j : finished)
    if (j.thread.joinable()) j.thread.join();
}

bool Workers::wait_idle(double limit_s) const {
  std::unique_lock lock(mu_);
  // The condition is tested first, so an idle owner gets true even with a limit of zero. Idle
  // means the jobs have ended, though their threads may not be joined yet.
  return cv_.wait_for(lock, std::chrono::duration<double>(limit_s), [&] { return running_ == 0; });
}

size_t Workers::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace vantrel
