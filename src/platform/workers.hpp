#pragma once
// Short-lived background jobs of one owner (a notification, a card, a sound), each on its own
// named thread started through start_thread. Finished jobs are joined as new ones start; the
// destructor asks the others to stop and waits for them, so no job outlives what it uses and a
// stoppable job (an HTTPS call, a child process) never holds up the end of the program for long.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/log.hpp"

namespace vantrel {

class Workers {
 public:
  explicit Workers(LogFn log = {});
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `job` on a new thread named `name`; an error escaping it is logged by start_thread.
  void spawn(std::string name, std::function<void(std::stop_token)> job);
  // Waits until no job runs; false when `limit_s` seconds of real time passed first.
  bool wait_idle(double limit_s = 30.0) const;
  size_t running() const;

 private:
  struct Job {
    std::jthread thread;
    bool done = false;
  };

  const LogFn log_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::list<Job> jobs_;
  size_t running_ = 0;
};

}  // namespace vantrel
