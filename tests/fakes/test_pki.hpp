#pragma once
// Throwaway certificates for loopback TLS peers: a CA made at run time and a server certificate it
// signed, both living only in memory (only the CA's certificate is ever written out, for clients
// to trust). Nothing here is a secret worth keeping.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::fakes {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

class TestPki {
 public:
  // A CA, and a certificate for the given names and addresses that it signed (valid from an hour
  // ago for one day). Throws std::runtime_error when OpenSSL fails.
  TestPki(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses);

  X509* server_cert() const { return server_cert_.get(); }
  EVP_PKEY* server_key() const { return server_key_.get(); }
  // The CA certificate as PEM text.
  std::string ca_pem() const;
  // Writes the CA certificate to `path` as PEM; false on failure.
  bool write_ca(const std::filesystem::path& path) const;

 private:
  std::unique_ptr<EVP_PKEY, PkeyFree> ca_key_, server_key_;
  std::unique_ptr<X509, X509Free> ca_cert_, server_cert_;
};

}  // namespace vantrel::fakes
