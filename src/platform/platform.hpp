#pragma once
// The seam between the program and the operating system. Each service is an interface here, with
// the real backend in linux/ and a stand-in for tests in fake/.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Keeps secrets (tokens, passwords) in a form that only the current user can turn back into the
// plain value. Implementations are safe to use from several threads.
class CredentialProtector {
 public:
  virtual ~CredentialProtector() = default;
  // The stored form of `plain`; nothing when protection is unavailable (no key can be had).
  virtual std::optional<std::string> protect(std::string_view plain) = 0;
  // The plain value of a stored form; nothing when `stored` is not a protected value, belongs to
  // another user or key, or was altered.
  virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
  // Whether `stored` has the protected form, without checking that it opens.
  virtual bool is_protected(std::string_view stored) const = 0;
};

// The current user's protector on this system.
std::shared_ptr<CredentialProtector> make_credential_protector();

}  // namespace vantrel
