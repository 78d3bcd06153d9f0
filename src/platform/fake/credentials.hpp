#pragma once
// A reversible stand-in for the credential protector: "fake:" followed by the hex of the value.
// Not protection at all; for tests of components that store credentials.

#include <atomic>

#include "platform/platform.hpp"

namespace vantrel {

class FakeCredentialProtector final : public CredentialProtector {
 public:
  static constexpr std::string_view PREFIX = "fake:";

  std::optional<std::string> protect(std::string_view plain) override;
  std::optional<std::string> unprotect(std::string_view stored) override;
  bool is_protected(std::string_view stored) const override;

  // false: protect gives nothing, as when the user's key cannot be had.
  std::atomic<bool> available{true};
  std::atomic<int> protect_calls{0};
};

}  // namespace vantrel
