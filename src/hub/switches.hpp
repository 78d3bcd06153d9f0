#pragma once
// The option switches ("voice", "auto_card", ..., "low_hp_pct") the windows change and the
// components read: their defaults, and the stored values of the same kind.

#include <cstdint>
#include <mutex>
#include <string_view>

#include "shell/json.hpp"

namespace vantrel {

// Safe from any thread.
class Switches {
 public:
  // `voice` is false when the program started silent.
  explicit Switches(bool voice = true);

  // All of them, as saved with the settings.
  Json get() const;
  // A flag; false when `key` is no flag.
  bool flag(std::string_view key) const;
  // A whole number; 0 when `key` is none.
  int64_t number(std::string_view key) const;
  void set(std::string_view key, Json value);
  // Takes the stored members the switches already have, of the same kind.
  void take(const Json& stored);

 private:
  mutable std::mutex mu_;
  Json values_;
};

}  // namespace vantrel
