/*
 * Converts IPv4 addresses to and from dotted decimal, taking exactly four numbers with single dots
 * between them.
 */
#include <fmt/format.h>

#include <charconv>

#include "platform/platform.hpp"

namespace vantrel {

std::string ipv4_text(const Ipv4& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

std::optional<Ipv4> parse_ipv4(std::string_view s) {
  Ipv4 out{};
  const char* p = s.data();
  const char* end = s.data() + s.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    unsigned v = 0;
    auto [q, ec] = std::from_chars(p, end, v);
    // Digits are limited as well as the value: "001" passes as 1, "0001" is refused.
    if (ec != std::errc() || q == p || q - p > 3 || v > 255) return std::nullopt;
    out[i] = uint8_t(v);
    p = q;
  }
  if (p != end) return std::nullopt;
  return out;
}

}  // namespace vantrel
