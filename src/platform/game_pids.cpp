/*
 * Collects the ids of listed processes with a name that, lowercased, equals GAME_EXE.
 */
#include <cctype>
#include <cstdint>

#include "platform/platform.hpp"

namespace vantrel {

namespace {

std::string lower(std::string s) {
  // The cast keeps bytes above 127 from reaching tolower as negative values.
  for (auto& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

}  // namespace

std::set<int> find_game_pids(ProcessSource& processes) {
  std::set<int> pids;
  for (auto& e : processes.list())
    for (auto& n : e.names)
      if (lower(n) == GAME_EXE) {
        pids.insert(e.pid);
        break;
      }
  return pids;
}

}  // namespace vantrel
