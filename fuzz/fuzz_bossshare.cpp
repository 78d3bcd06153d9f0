// Pooled boss state answer bytes -> the "bosses" array -> merged into a boss timer store. Nothing
// may crash; merging the same answer a second time takes nothing (what was taken is at least as
// new now); the store it wrote loads again with the same upcoming list.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "online/bossshare.hpp"

namespace {
std::filesystem::path work_dir() {
  static std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "vantrel-fuzz-bossshare-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto bosses = BossShare::pooled_bosses(body);
  if (!bosses) return 0;
  if (!bosses->is_array()) __builtin_trap();
  const auto path = work_dir() / "zamanlayicilar.json";
  std::filesystem::remove(path);
  const double now = 1'700'000'000;
  std::vector<BossTimerRow> first;
  {
    BossTimers timers(path);
    timers.set_server(2001);
    timers.merge_shared(2001, *bosses, now);
    if (timers.merge_shared(2001, *bosses, now) != 0) __builtin_trap();
    first = timers.upcoming(now);
  }
  BossTimers again(path);
  again.set_server(2001);
  if (again.upcoming(now) != first) __builtin_trap();
  return 0;
}
