/*
 * Writes a value as a prefix and two lowercase hex digits per byte, and turns only that exact form
 * back. The availability switch and the call counter concern protect alone; unprotect works from
 * the text.
 */
#include "platform/fake/credentials.hpp"

namespace vantrel {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> FakeCredentialProtector::protect(std::string_view plain) {
  ++protect_calls;
  if (!available) return std::nullopt;
  std::string out(PREFIX);
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127: byte 0xC3 becomes "c3".
  for (unsigned char c : plain) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

std::optional<std::string> FakeCredentialProtector::unprotect(std::string_view stored) {
  if (!is_protected(stored)) return std::nullopt;
  stored.remove_prefix(PREFIX.size());
  if (stored.size() % 2 != 0) return std::nullopt;
  std::string plain;
  for (size_t i = 0; i < stored.size(); i += 2) {
    int hi = hex_value(stored[i]);
    int lo = hex_value(stored[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    plain += static_cast<char>(hi * 16 + lo);
  }
  return plain;
}

bool FakeCredentialProtector::is_protected(std::string_view stored) const {
  return stored.substr(0, PREFIX.size()) == PREFIX;
}

}  // namespace vantrel
