#pragma once
// The own server id: stated by the own character, else guessed from the servers other players'
// kill notices name.

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace vantrel {

// Server ids run from MIN_SERVER up to, not including, MAX_SERVER.
inline constexpr int64_t MIN_SERVER = 1000;
inline constexpr int64_t MAX_SERVER = 3000;

constexpr bool is_server_id(int64_t id) { return id >= MIN_SERVER && id < MAX_SERVER; }

// Safe from any thread.
class ServerTally {
 public:
  // The own character states its server.
  void set_own(int64_t server);
  // A kill notice naming `server`, made by the own character when `own`. An id that is no server
  // id is ignored.
  void on_kill(int64_t server, bool own);

  // The stated one, else the most frequent server of other players' kill notices (the first
  // counted on a tie), else 0.
  int64_t server() const;
  // Server id -> kill notices seen from other players on it, in the order first counted.
  std::vector<std::pair<int64_t, int64_t>> kills() const;

 private:
  mutable std::mutex mu_;
  int64_t own_ = 0;
  std::vector<std::pair<int64_t, int64_t>> kills_;
};

}  // namespace vantrel
