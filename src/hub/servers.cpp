/*
 * Settles on one server id under a mutex: an own statement is stored and wins, while notices from
 * others are counted per server and searched for the highest count only when asked.
 */
#include "hub/servers.hpp"

#include <algorithm>

namespace vantrel {

void ServerTally::set_own(int64_t server) {
  std::lock_guard lock(mu_);
  own_ = server;
}

void ServerTally::on_kill(int64_t server, bool own) {
  if (!is_server_id(server)) return;
  std::lock_guard lock(mu_);
  if (own) {
    own_ = server;
    return;
  }
  auto it =
      std::find_if(kills_.begin(), kills_.end(), [&](const auto& p) { return p.first == server; });
  if (it == kills_.end()) {
    kills_.emplace_back(server, 1);
  } else {
    ++it->second;
  }
}

int64_t ServerTally::server() const {
  std::lock_guard lock(mu_);
  // Zero stands for not stated, so set_own(0) brings the guess back.
  if (own_) return own_;
  const std::pair<int64_t, int64_t>* best = nullptr;
  for (const auto& p : kills_)
    if (!best || p.second > best->second) best = &p;
  return best ? best->first : 0;
}

std::vector<std::pair<int64_t, int64_t>> ServerTally::kills() const {
  std::lock_guard lock(mu_);
  return kills_;
}

}  // namespace vantrel
