/*
 * Makes a self-signed CA and a server certificate signed by it, each with a fresh P-256 key.
 * new_cert fills in what both have in common, and the constructor then adds issuer and extensions
 * and signs. That order is binding, because a signature covers the fields as they are when it is
 * made. Each OpenSSL step goes through check, which turns a failure into an exception.
 */
#include "fakes/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace vantrel::fakes {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(key != nullptr, "key generation");
  return key;
}

// The context tells OpenSSL which certificates to read for values that are computed, such as key
// identifiers. `issuer` is the certificate itself for the CA.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked,
  // and only then is the result checked.
  X509_EXTENSION_free(ext);
  check(ok, "adding an extension");
}

// Returns an unsigned certificate without an issuer, owned by the caller, who has to set the
// issuer and extensions before signing.
X509* new_cert(const char* common_name, EVP_PKEY* key) {
  X509* cert = X509_new();
  check(cert != nullptr, "allocation");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert, 2) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit clear the serial fits in 16 encoded bytes; a first byte of 0xff would need a
  // zero byte before it to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr, "serial");
  BN_free(bn);
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 86400) != nullptr, "validity");
  // This points into the certificate, so the entry added below changes the subject directly and
  // there is nothing to free.
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "subject");
  check(X509_set_pubkey(cert, key) == 1, "public key");
  return cert;
}

}  // namespace

TestPki::TestPki(const std::vector<std::string>& dns_names,
                 const std::vector<std::string>& ip_addresses) {
  ca_key_.reset(new_key());
  ca_cert_.reset(new_cert("Vantrel test CA", ca_key_.get()));
  X509* ca = ca_cert_.get();
  check(X509_set_issuer_name(ca, X509_get_subject_name(ca)) == 1, "issuer");
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // "hash" is computed from the public key, which new_cert has already set. The server's authority
  // key identifier below is read from this extension, so the CA must have it first.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, ca_key_.get(), EVP_sha256()) > 0, "signing the CA");

  server_key_.reset(new_key());
  const std::string cn = dns_names.empty() ? "test server" : dns_names.front();
  server_cert_.reset(new_cert(cn.c_str(), server_key_.get()));
  X509* srv = server_cert_.get();
  check(X509_set_issuer_name(srv, X509_get_subject_name(ca)) == 1, "issuer");
  add_ext(srv, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(srv, ca, NID_key_usage, "critical,digitalSignature");
  add_ext(srv, ca, NID_ext_key_usage, "serverAuth");
  add_ext(srv, ca, NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) add_ext(srv, ca, NID_subject_alt_name, san);
  check(X509_sign(srv, ca_key_.get(), EVP_sha256()) > 0, "signing the server certificate");
}

std::string TestPki::ca_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, ca_cert_.get()) == 1, "PEM");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

bool TestPki::write_ca(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ca_pem();
  // Flushing first brings write errors out before the state is read. A path that could not be
  // opened also ends here as false.
  return static_cast<bool>(out.flush());
}

}  // namespace vantrel::fakes
