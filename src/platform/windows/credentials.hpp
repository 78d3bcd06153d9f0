#pragma once
// Credential protection on Windows: the system's per-user data protection (DPAPI), so only the
// same Windows user on the same machine can open a stored value.

#include <string_view>

#include "platform/platform.hpp"

namespace vantrel {

// Stored form: "dpapi:v1:" followed by the Base64 of the protected blob.
class DpapiCredentialProtector final : public CredentialProtector {
 public:
  static constexpr std::string_view PREFIX = "dpapi:v1:";

  std::optional<std::string> protect(std::string_view plain) override;
  std::optional<std::string> unprotect(std::string_view stored) override;
  bool is_protected(std::string_view stored) const override;
};

}  // namespace vantrel
