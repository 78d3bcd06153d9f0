#pragma once
// The JSON boundary: the whole library, and reading a value of an outside document as the type
// the program expects.

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/json_fwd.hpp"

namespace vantrel {

// `j` as T, or nothing when it holds another type (or a number T cannot represent).
template <class T>
std::optional<T> json_as(const Json& j) {
  if constexpr (std::is_same_v<T, bool>) {
    if (j.is_boolean()) return j.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_number_integer()) {
      if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return static_cast<T>(v);
      } else {
        auto v = j.get<std::int64_t>();
        if (std::in_range<T>(v)) return static_cast<T>(v);
      }
    } else if (j.is_number_float()) {
      // Converting a double outside T's range is undefined; such values count as mistyped.
      double v = j.get<double>();
      double lim = std::ldexp(1.0, std::numeric_limits<T>::digits);
      double low = std::is_signed_v<T> ? -lim : -1.0;
      if (std::is_signed_v<T> ? (v >= low && v < lim) : (v > low && v < lim)) {
        return static_cast<T>(v);
      }
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (j.is_number()) return j.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_string()) return j.get<std::string>();
  } else {
    static_assert(std::is_same_v<T, Json>, "json_as: unsupported type");
    return j;
  }
  return std::nullopt;
}

// The array of `items`, each written by `write`.
template <class Items, class Write>
Json json_array(const Items& items, Write&& write) {
  Json a = Json::array();
  a.get_ref<Json::array_t&>().reserve(std::size(items));
  for (const auto& item : items) a.push_back(write(item));
  return a;
}

}  // namespace vantrel
