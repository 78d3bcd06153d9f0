/*
 * Seals a credential into printable text and opens it again through the system's data protection
 * calls. protect encrypts, encodes the blob as Base64 and puts PREFIX in front; unprotect takes
 * the same steps backwards. Both give nothing when a step fails.
 */
#include "platform/windows/credentials.hpp"

// The system headers need this order.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>
// clang-format on

#include <climits>
#include <vector>

namespace vantrel {

namespace {

// Tells the blobs of this program apart from those of other programs of the same user.
constexpr wchar_t DESCRIPTION[] = L"vantrel";
// Mixed into both sealing and opening, so changing these bytes makes every value stored earlier
// impossible to open.
const char ENTROPY[] = "vantrel credential v1";

std::string base64(const BYTE* data, DWORD n) {
  // The first call only asks for the length, which counts the closing NUL; the second reports it
  // without, hence the resize.
  DWORD len = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(data, n, flags, nullptr, &len)) return {};
  std::string out(len, '\0');
  if (!CryptBinaryToStringA(data, n, flags, out.data(), &len)) return {};
  out.resize(len);
  return out;
}

bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Strict: the system's decoder alone skips blanks and line breaks.
std::optional<std::vector<BYTE>> unbase64(std::string_view text) {
  // The size limit also keeps the casts to DWORD below in range. Up to two closing "=" are set
  // aside: "QUI=" has pad 1, its first three characters are checked, and it decodes to two bytes.
  if (text.empty() || text.size() % 4 != 0 || text.size() > INT_MAX / 2) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i + pad < text.size(); ++i) {
    if (!is_b64_char(text[i])) return std::nullopt;
  }
  DWORD len = static_cast<DWORD>(text.size());
  // Four characters decode to at most three bytes, so the text's own length is always room enough.
  std::vector<BYTE> out(len);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            out.data(), &len, nullptr, nullptr))
    return std::nullopt;
  out.resize(len);
  return out;
}

DATA_BLOB entropy() {
  // The closing NUL is left out of the size.
  return {static_cast<DWORD>(sizeof ENTROPY - 1),
          reinterpret_cast<BYTE*>(const_cast<char*>(ENTROPY))};
}

}  // namespace

std::shared_ptr<CredentialProtector> make_credential_protector() {
  return std::make_shared<DpapiCredentialProtector>();
}

bool DpapiCredentialProtector::is_protected(std::string_view stored) const {
  return stored.starts_with(PREFIX);
}

std::optional<std::string> DpapiCredentialProtector::protect(std::string_view plain) {
  if (plain.size() > INT_MAX / 2) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB salt = entropy();
  DATA_BLOB out{};
  if (!CryptProtectData(&in, DESCRIPTION, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  std::string text = base64(out.pbData, out.cbData);
  LocalFree(out.pbData);
  // base64 reports failure as empty text, and a bare prefix must not be stored as a protected
  // value.
  if (text.empty()) return std::nullopt;
  return std::string(PREFIX) + text;
}

std::optional<std::string> DpapiCredentialProtector::unprotect(std::string_view stored) {
  if (!is_protected(stored)) return std::nullopt;
  auto blob = unbase64(stored.substr(PREFIX.size()));
  if (!blob) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
  DATA_BLOB salt = entropy();
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system's buffer holds the plain text, so it is wiped before being freed.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace vantrel
