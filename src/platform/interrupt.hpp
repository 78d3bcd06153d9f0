#pragma once
// The user's request to end the program (Ctrl+C, Ctrl+Break, the console or session closing, a
// termination signal), taken by the one thread that waits for it so that no other thread is cut
// off in the middle of its work.

namespace vantrel {

class StopRequests {
 public:
  // Create it before any other thread starts: on Linux the threads inherit the blocked signals.
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Waits at most `seconds`; true when a stop was requested.
  bool wait(double seconds);
};

}  // namespace vantrel
