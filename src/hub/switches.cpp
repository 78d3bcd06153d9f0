/*
 * Keeps the options as one JSON object behind a mutex, filled with defaults, then overlaid by
 * stored values, and converted to the wanted kind at each read.
 */
#include "hub/switches.hpp"

#include <string>
#include <utility>

#include "shell/settings.hpp"

namespace vantrel {

Switches::Switches(bool voice) : values_(default_options(voice)) {}

Json Switches::get() const {
  std::lock_guard lock(mu_);
  return values_;
}

bool Switches::flag(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  return it != values_.end() && json_as<bool>(*it).value_or(false);
}

int64_t Switches::number(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? 0 : json_as<int64_t>(*it).value_or(0);
}

void Switches::set(std::string_view key, Json value) {
  std::lock_guard lock(mu_);
  // Adds a missing key and does not check the value's kind.
  values_[std::string(key)] = std::move(value);
}

void Switches::take(const Json& stored) {
  std::lock_guard lock(mu_);
  take_options(values_, stored);
}

}  // namespace vantrel
