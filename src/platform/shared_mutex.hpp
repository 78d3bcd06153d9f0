#pragma once
// A readers-writer lock: std::shared_mutex on Linux; on Windows the system's slim lock (SRW),
// since the C++ runtime's lock there is built on a pthread emulation that can deadlock when
// readers and a writer contend.

#ifndef _WIN32
#include <shared_mutex>
#endif

namespace vantrel {

#ifdef _WIN32
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  // The system's lock is one pointer, zero when free; kept opaque so that this header does not
  // bring in the system's headers.
  void* srw_ = nullptr;
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace vantrel
